/*
 * Passes calls through a closable queue to one executor thread, which looks each one up, binds its
 * arguments and then runs it or posts it to the task pool. The queue, tables and app handle live
 * in an Inner shared by the Dispatcher and the thread. The destructor only closes the queue
 * without joining, and the thread's own reference keeps Inner alive until it ends. The tables are
 * filled before the thread starts and only read afterwards, so they need no lock.
 */
#include "app/dispatcher.hpp"

#include <future>
#include <optional>

#include "util/runtime.hpp"
#include "util/sync.hpp"

namespace vedeve::app {

void CommandTable::add(Command command) {
    if (index_.count(command.name)) return;
    // A position is stored rather than a pointer, because commands_ moves its elements when it
    // grows.
    index_.emplace(command.name, commands_.size());
    commands_.push_back(std::move(command));
}

// The pointer leads into commands_, so a later add() may invalidate it; a table must be complete
// before lookups begin.
const Command* CommandTable::find(const std::string& name) const {
    auto it = index_.find(name);
    return it == index_.end() ? nullptr : &commands_[it->second];
}

struct Call {
    std::string name;
    json::Json args;
    Reply reply;
};

struct Dispatcher::Inner {
    AppHandle app;
    CommandTable commands;
    CommandTable plugins;
    util::ClosableQueue<Call> queue;
    // Why the executor never started; every call is then answered with it.
    std::optional<std::string> no_executor;
};

namespace {

Answer run_body(const std::string& name, const Bound& body, const AppHandle& app, AppState& state) {
    auto result = util::guard_crash(name, [&] { return body(app, state); });
    if (!result) return Err(result.error().display());
    return std::move(result).value();
}

void route(const std::shared_ptr<Dispatcher::Inner>& inner, Call call) {
    const Command* command = inner->commands.find(call.name);
    // The plugin table is asked only when the application table lacks the name, so an application
    // command wins over a plugin command of the same name.
    if (!command) command = inner->plugins.find(call.name);
    if (!command) {
        call.reply(Err("command " + call.name + " not found"));
        return;
    }
    // Binding comes before the state check, so bad arguments get their own error even before setup
    // is done.
    auto bound = command->bind(call.args);
    if (!bound) {
        call.reply(Err(std::move(bound).error()));
        return;
    }
    auto state = inner->app->state();
    if (!state) {
        call.reply(Err(std::string("state not managed")));
        return;
    }
    if (command->mode == Mode::Sync) {
        call.reply(run_body(call.name, *bound, inner->app, *state));
        return;
    }
    // The task owns everything it needs, since call and bound end with this function. Async bodies
    // may therefore finish in a different order from their arrival.
    util::task_pool().post([app = inner->app, state, name = std::move(call.name), body = std::move(bound).value(),
                            reply = std::move(call.reply)] { reply(run_body(name, body, app, *state)); });
}

void executor(std::shared_ptr<Dispatcher::Inner> inner) {
    // pop() yields nothing once the queue is closed, which ends the loop and the thread.
    while (auto call = inner->queue.pop()) {
        try {
            route(inner, std::move(*call));
        } catch (...) {
            // Catching here keeps the one executor thread alive for the calls that follow.
            std::fprintf(stderr, "%s\n", util::crash_text("Command executor", std::current_exception()).c_str());
        }
    }
}

}  // namespace

Dispatcher::Dispatcher(AppHandle app, CommandTable commands, CommandTable plugins)
    : inner_(std::make_shared<Inner>()) {
    inner_->app = std::move(app);
    inner_->commands = std::move(commands);
    inner_->plugins = std::move(plugins);
    if (auto started = util::spawn_thread("Command executor", [inner = inner_] { executor(inner); }); !started)
        inner_->no_executor = started.error().display();
}

Dispatcher::~Dispatcher() { inner_->queue.close(); }

void Dispatcher::dispatch(std::string name, json::Json args, Reply reply) {
    if (inner_->no_executor) return reply(Err(*inner_->no_executor));
    // The queue closes only when the dispatcher goes away; a call after that is dropped.
    (void)inner_->queue.push(Call{std::move(name), std::move(args), std::move(reply)});
}

Answer Dispatcher::call(std::string name, json::Json args) {
    // The promise is shared because std::function needs a copyable callable and std::promise can
    // only be moved.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    dispatch(std::move(name), std::move(args), [promise](Answer a) { promise->set_value(std::move(a)); });
    // This blocks until the reply comes. A Sync body must not use it on its own dispatcher: the
    // executor would wait for a call that only it can take from the queue.
    return answer.get();
}

const CommandTable& Dispatcher::commands() const { return inner_->commands; }

}  // namespace vedeve::app
