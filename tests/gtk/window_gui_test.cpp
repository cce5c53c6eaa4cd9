// The real window under Xvfb: size rules, the command bridge, event delivery, the origin rules,
// the plugin permissions and the local-file scheme.
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "app/assets.hpp"
#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "gtk/window.hpp"
#include "platform/recording.hpp"
#include "support/testkit.hpp"

using namespace vedeve;
using namespace std::chrono_literals;

namespace {

// The listener is registered while the page is parsed, so the bridge script must already have run
// by then. Each payload is stored as JSON text, which is why the event test later compares strings
// that were encoded twice.
const char* kTestPage = R"(<!doctype html><html><body><p id="t">test page</p>
<a id="out" href="https://example.invalid/page">out</a>
<script>
window.got = [];
window.__VUSK_IPC__.listen('test-event', p => window.got.push(JSON.stringify(p)));
</script></body></html>)";

// Spins the main loop until `done` or a generous bound (a hung page fails the test, not the run).
template <class F>
bool spin_until(F done, std::chrono::seconds bound = 20s) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Does not block when nothing is pending; a blocking call could sleep past the deadline
        // while waiting for an event. The short sleep below keeps the loop from using a full core.
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Each test gets a fresh window, app and dispatcher over recording services, with the real page
// bridge between them. The helpers drive the GTK main loop themselves, so page work moves forward
// only while one of them is spinning.
class WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (run under xvfb-run)"; }

    void SetUp() override {
        // Both variables must be set before `app::setup`, so that the folders it settles on lie in
        // the temporary directory and not in the user's home.
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
        std::filesystem::create_directories(dir / "cache");
        // Knows a single page; other paths get no file.
        pages = [](const std::string& path) -> std::optional<gtk::PageFile> {
            if (path == "/index.html") return gtk::PageFile{kTestPage, "text/html"};
            return std::nullopt;
        };
        // Skipping in SetUp also keeps the test body from running, so no test meets the null
        // window.
        if (app::assets::page_globals().empty()) GTEST_SKIP() << "this build embeds no page-globals script";
        window = std::make_unique<gtk::Window>(gtk::WindowOptions{}, pages, std::string(app::assets::page_globals()), "");
        // The deleter does nothing because `window` already owns the object; an ordinary
        // shared_ptr would delete it a second time. The window must therefore outlive the app's
        // last use of its emitter.
        app = std::make_shared<app::App>(std::shared_ptr<app::Emitter>(window.get(), [](app::Emitter*) {}),
                                         doubles.services());
        ASSERT_TRUE(app::setup(app).has_value());
        dispatcher = std::make_shared<app::Dispatcher>(app, app::command_table(), app::plugin_table());
        // Serving is set up before the page loads, so calls the page makes have a dispatcher to
        // reach.
        window->serve(dispatcher, doubles.opener);
        window->set_cache_folder(app->folders().cache);
        load(std::string(gtk::kAppOrigin) + "index.html");
    }

    void load(const std::string& uri) {
        wait_for_load([&] { window->load(uri); });
    }

    // Like `wait_for_load`, but for a window other than the fixture's, with a flag of its own.
    void load_in(gtk::Window& other) {
        bool done = false;
        // Connected before the load starts, so the finish can't be missed. The `+` turns the
        // lambda into a plain function pointer, which G_CALLBACK needs; it can't capture, so the
        // flag travels as user data.
        gulong id = g_signal_connect(other.view(), "load-changed",
                                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer flag) {
                                         if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                                     }),
                                     &done);
        other.load();
        ASSERT_TRUE(spin_until([&] { return done; }));
        g_signal_handler_disconnect(other.view(), id);
    }

    void load_html(const std::string& html) {
        // The `about:blank` base gives the page an origin other than the app's, while the view
        // stays the same.
        wait_for_load([&] { webkit_web_view_load_html(window->view(), html.c_str(), "about:blank"); });
    }

    template <class F>
    void wait_for_load(F start) {
        // Still true from the previous load; without the reset the wait would end at once, with
        // the old page in place.
        loaded = false;
        gulong id = g_signal_connect(window->view(), "load-changed",
                                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer flag) {
                                         // WebKit also reports FINISHED after a failed load, so
                                         // this tells that loading ended, not that it succeeded.
                                         if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                                     }),
                                     &loaded);
        start();
        ASSERT_TRUE(spin_until([&] { return loaded; }));
        g_signal_handler_disconnect(window->view(), id);
    }

    // Runs an async function body in the page and returns its result as a string.
    std::string js(const std::string& body) { return js_in(window->view(), body); }

    // The body is run as an async function, so it may use `await` and must `return` its result.
    // The call spins the main loop until the callback has filled in the text, which makes it look
    // synchronous to the test.
    std::string js_in(WebKitWebView* view, const std::string& body) {
        // Owned by the callback too: a result that comes after a timed-out wait must not write
        // into a finished test.
        struct Out {
            bool done = false;
            std::string text;
        };
        // Two owners share the result: this heap-allocated pointer goes through the C callback,
        // which deletes it, and `mine` keeps the result readable here.
        auto* out = new std::shared_ptr<Out>(std::make_shared<Out>());
        auto mine = *out;
        webkit_web_view_call_async_javascript_function(
            view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* res, gpointer data) {
                auto* holder = static_cast<std::shared_ptr<Out>*>(data);
                auto& o = **holder;
                GError* err = nullptr;
                JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &err);
                if (v) {
                    // This is JavaScript's string conversion, so the number 101 comes back as
                    // `101` and a missing value as `undefined`.
                    char* s = jsc_value_to_string(v);
                    o.text = s ? s : "";
                    g_free(s);
                    g_object_unref(v);
                } else {
                    // A thrown exception or rejected promise gives no value, just an error; it is
                    // returned as text so that the comparison in the test shows it.
                    o.text = std::string("JS error: ") + (err ? err->message : "?");
                    g_clear_error(&err);
                }
                o.done = true;
                delete holder;
            },
            out);
        // An ASSERT can't be used in a function that returns a value, so after a timeout the test
        // goes on with empty text.
        EXPECT_TRUE(spin_until([&] { return mine->done; }));
        return mine->text;
    }

    // The arguments are pasted into the script as source, so callers may write object literals
    // with unquoted keys. Both outcomes become strings with a prefix: a true result is `ok:true`,
    // a rejection `err:` and its reason.
    std::string invoke(const std::string& cmd, const std::string& args_json) {
        return js("return await window.__VUSK_IPC__.invoke('" + cmd + "', " + args_json +
                  ").then(v => 'ok:' + JSON.stringify(v), e => 'err:' + e);");
    }

    // Members are destroyed in reverse order, so the directory outlasts the window and app that
    // use it.
    testkit::TempDir dir;
    gtk::PageSource pages;
    std::unique_ptr<gtk::Window> window;
    platform::RecordingServices doubles;
    app::AppHandle app;
    std::shared_ptr<app::Dispatcher> dispatcher;
    bool loaded = false;
};

TEST_F(WindowTest, OpensAtItsSizeAndKeepsTheMinimum) {
    int w = 0, h = 0;
    gtk_window_get_size(window->gtk_window(), &w, &h);
    EXPECT_EQ(w, 1120);
    EXPECT_EQ(h, 860);
    // Below the minimum in both directions, so each dimension has to be held back.
    gtk_window_resize(window->gtk_window(), 300, 200);
    // The condition never holds, so this simply runs the loop for a full second and lets the
    // resize take effect.
    spin_until([] { return false; }, 1s);
    gtk_window_get_size(window->gtk_window(), &w, &h);
    EXPECT_GE(w, 880);
    EXPECT_GE(h, 640);
}

TEST_F(WindowTest, CommandsAndPluginPermissionsThroughTheBridge) {
    EXPECT_EQ(invoke("is_folder", "{path: '" + dir.path().string() + "'}"), "ok:true");
    EXPECT_EQ(invoke("is_folder", "{path: '/no/such/folder'}"), "ok:false");
    EXPECT_EQ(invoke("nope", "{}"), "err:command nope not found");
    // Plugin calls outside the permitted set are answered just like an unknown command, as
    // `plugin:dialog|save` below also shows.
    EXPECT_EQ(invoke("plugin:opener|open_url", "{url: 'https://example.invalid/'}"),
              "err:command plugin:opener|open_url not found");
    EXPECT_EQ(invoke("plugin:dialog|save", "{}"), "err:command plugin:dialog|save not found");

    // The picker is a double, so its answer has to be queued before the page asks. With `multiple`
    // false the page gets one path as a string, not a list.
    doubles.picker->queue({dir.path()});
    EXPECT_EQ(invoke("plugin:dialog|open", "{options: {directory: true, multiple: false}}"),
              "ok:" + json::write(json::Json(dir.path().string())));
    EXPECT_EQ(invoke("plugin:opener|reveal_item_in_dir", "{path: '" + dir.path().string() + "'}"), "ok:null");
    auto log = doubles.opener->log().entries();
    // One entry also proves that the `open_url` call above never reached the opener.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].action, "reveal");
}

TEST_F(WindowTest, EventsFromAWorkerArriveInOrderAndIntact) {
    // Text that breaks if it is pasted into a script unescaped: quotes, a backslash, a closing
    // script tag and U+2028, which older JavaScript treats as a line end inside a string.
    json::Json tricky = {{"text", "quote \" backslash \\ </script> line\u2028sep"}, {"n", 1}};
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) (void)window->emit("test-event", json::Json{{"i", i}});
        (void)window->emit("test-event", tricky);
    });
    // The main loop stands still during the join, so `emit` must hand over its event without
    // waiting for the page; otherwise both threads would hang.
    worker.join();
    // 100 numbered events and the tricky one.
    ASSERT_TRUE(spin_until([&] { return js("return window.got.length;") == "101"; }));
    std::string expected = "[";
    // Encoded twice to match the page: for i = 0 the payload `{"i":0}` is stored as a string, and
    // stringifying the list quotes and escapes it again.
    for (int i = 0; i < 100; ++i) expected += json::write(json::Json(json::write(json::Json{{"i", i}}))) + ",";
    expected += json::write(json::Json(json::write(tricky))) + "]";
    EXPECT_EQ(js("return JSON.stringify(window.got);"), expected);
}

TEST_F(WindowTest, ForeignPagesGetNoAnswerAndLinksGoToTheOpener) {
    js("document.getElementById('out').click(); return 1;");
    // The click returns before the link is handed over, so the log has to be polled.
    ASSERT_TRUE(spin_until([&] { return !doubles.opener->log().entries().empty(); }));
    EXPECT_EQ(doubles.opener->log().entries()[0].target, "https://example.invalid/page");
    // The app page stays where it was.
    EXPECT_EQ(js("return location.href;"), std::string(gtk::kAppOrigin) + "index.html");

    load_html("<p>elsewhere</p>");
    EXPECT_EQ(js("return document.body.innerText;"), "elsewhere");
    // The bridge object is not there for this page, so the next step posts to the raw message
    // handler instead.
    EXPECT_EQ(js("return typeof window.__VUSK_IPC__;"), "undefined");
    // The command and its argument would be valid from the app page, so the refusal comes from
    // where the page lies, not from what it asks.
    std::string reply = js(
        "return await window.webkit.messageHandlers.vusk.postMessage(JSON.stringify({cmd: 'is_folder', args: {path: '/'}}));");
    EXPECT_EQ(reply, R"({"ok":false,"error":"This page may not call VuskVedeve."})");
}

TEST_F(WindowTest, LocalFilesLoadOnlyFromThePreviewFolders) {
    // A 1x1 PNG.
    const unsigned char png_bytes[] = {137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 73, 72, 68, 82, 0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0, 31, 21, 196, 137, 0, 0, 0, 13, 73, 68, 65, 84, 120, 156, 99, 248, 207, 192, 240, 31, 0, 5, 0, 1, 255, 137, 153, 61, 29, 0, 0, 0, 0, 73, 69, 78, 68, 174, 66, 96, 130};
    const std::string png(reinterpret_cast<const char*>(png_bytes), sizeof png_bytes);
    auto cache = app->folders().cache;
    // The same image goes to three places, so a different outcome can come only from the path.
    testkit::write_file(cache / "previews" / "job" / "a.png", png);
    // Shares its first letters with `previews`; a plain text prefix check would let it through.
    testkit::write_file(cache / "previews-old" / "a.png", png);
    testkit::write_file(app->folders().data / "a.png", png);
    struct Case {
        std::string path;
        std::string expected;
    };
    // The fourth path begins inside `previews/job`, but its two `..` steps lead up to the cache
    // folder and into `previews-old`, so it has to be resolved before it is judged. The last names
    // a folder, not a file.
    std::vector<Case> cases = {
        {(cache / "previews" / "job" / "a.png").string(), "load"},
        {(cache / "previews-old" / "a.png").string(), "error"},
        {(app->folders().data / "a.png").string(), "error"},
        {(cache / "previews" / "job" / ".." / ".." / "previews-old" / "a.png").string(), "error"},
        {(cache / "previews" / "job").string(), "error"},
    };
    for (const auto& c : cases) {
        // The promise settles on either image event, so a refused file gives `error` at once
        // instead of running into the timeout.
        std::string body = "const img = new Image(); return await new Promise(r => { img.onload = () => r('load');"
                           " img.onerror = () => r('error'); img.src = window.__VUSK_SHELL__.core.convertFileSrc(" +
                           json::write(json::Json(c.path)) + "); });";
        EXPECT_EQ(js(body), c.expected) << c.path;
    }
}

TEST_F(WindowTest, StoredPreferencesSurviveARestartBelowTheDataFolder) {
    gtk::WindowOptions options;
    options.data_folder = app->folders().data / "webview";
    options.cache_folder = app->folders().cache / "webview";
    const std::string stored = R"({"layout":"details","size":340,"stacks":false})";
    // Uses the error-code forms, so a folder that doesn't exist yet counts as 0 files and can be
    // polled without an exception.
    auto files_below = [](const std::filesystem::path& folder) {
        std::error_code ec;
        std::size_t n = 0;
        for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->is_regular_file()) ++n;
        }
        return n;
    };
    {
        gtk::Window first(options, pages, std::string(app::assets::page_globals()), "");
        load_in(first);
        // Writing the stored JSON as a JSON string once more gives a quoted literal that can stand
        // in the script.
        EXPECT_EQ(js_in(first.view(), "localStorage.setItem('vusk.cull.grid', " + json::write(json::Json(stored)) +
                                          "); return localStorage.getItem('vusk.cull.grid');"),
                  stored);
        // The storage is written by WebKit's own processes a little later.
        EXPECT_TRUE(spin_until([&] { return files_below(options.data_folder) > 0; }));
        // A first file on disk doesn't show that the value is in it, so the window stays open a
        // little longer.
        spin_until([] { return false; }, 2s);
    }
    // The first window is gone by now; this gives its teardown time on the main loop before the
    // second opens the same folders.
    spin_until([] { return false; }, 1s);
    gtk::Window second(options, pages, std::string(app::assets::page_globals()), "");
    load_in(second);
    // A missing key would give the text `null`, which differs from the stored value.
    EXPECT_EQ(js_in(second.view(), "return String(localStorage.getItem('vusk.cull.grid'));"), stored);

    // The window of the other tests keeps nothing: its page starts empty.
    EXPECT_EQ(js("return String(localStorage.getItem('vusk.cull.grid'));"), "null");
}

}  // namespace
