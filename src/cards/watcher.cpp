/*
 * Runs two threads that report changes in the set of mounted cards. The events thread pushes a
 * signal for each callback from os::watch; the check thread sleeps on the queue, scans again after
 * a signal and passes on lists that differ. The queue is closed however the watch ends, and that
 * stops the check thread.
 */
#include "cards/watcher.hpp"

#include <unistd.h>

#include <memory>
#include <optional>

#include "util/runtime.hpp"

namespace vedeve::cards {

namespace {

enum class Woken { Signal, TimedOut, Closed };

// Waits for the next signal, at most `limit` when given.
Woken next_signal(Signals& signals, std::optional<util::Clock::duration> limit) {
    if (!limit) return signals.pop() ? Woken::Signal : Woken::Closed;
    auto next = signals.pop_for(*limit);
    if (next) return Woken::Signal;
    return next.error() == util::PopEnd::Closed ? Woken::Closed : Woken::TimedOut;
}

bool start(std::string label, std::function<void()> body) {
    return util::spawn_thread(std::move(label), std::move(body)).has_value();
}

}  // namespace

using namespace std::chrono_literals;

// Only the first delay is left unscaled.
Delays standard_delays() { return {250ms, util::scaled(1500ms), util::scaled(4s), util::scaled(10s)}; }

void check_cards(Signals& signals, const std::function<std::vector<scan::Card>()>& scan, const Delays& delays,
                 const Changed& changed) {
    auto known = scan();
    for (;;) {
        if (next_signal(signals, std::nullopt) == Woken::Closed) return;
        // step moves on only after a timeout and its scan. With unscaled delays the scans fall
        // 0.25, 1.75, 5.75 and 15.75 s after the last signal, plus the time the scans take.
        for (std::size_t step = 0; step < delays.size();) {
            switch (next_signal(signals, delays[step])) {
            case Woken::Closed:
                return;
            case Woken::Signal:
                step = 0;  // a new change starts the series again
                break;
            case Woken::TimedOut: {
                auto fresh = scan();
                if (!scan::same_cards(known, fresh)) {
                    known = std::move(fresh);
                    changed(known);
                }
                ++step;
                break;
            }
            }
        }
    }
}

void spawn(os::Sources sources, Delays delays, Changed changed) {
    // Shared, since either thread may be the last to use the queue.
    auto signals = std::make_shared<Signals>();
    // Copied before sources is moved into the events thread; each thread calls its own copy.
    auto roots = sources.roots;
    const bool checking = start("card-check", [signals, roots, delays, changed = std::move(changed)] {
        check_cards(*signals, [&] { return scan::camera_cards(roots()); }, delays, changed);
    });
    if (!checking) {
        if (sources.mount) ::close(sources.mount->fd);
        return;
    }
    const bool watching = start("card-events", [signals, sources = std::move(sources)]() mutable {
        // However the watch ends, the cards thread must see the channel closed.
        struct CloseAtEnd {
            Signals& signals;
            ~CloseAtEnd() { signals.close(); }
        } close_at_end{*signals};
        os::watch(std::move(sources), [&] { (void)signals->push(Signal{}); });
    });
    // The check thread is already running and would otherwise wait for ever.
    if (!watching) signals->close();
}

}  // namespace vedeve::cards
