// Real windows and web views under the headless desktop: the embedded pages load over the
// dictora:// scheme, commands and events cross the page bridge, and the page stays confined.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "native/framework.h"
#include "native/linux/gtk_window_list.h"
#include "native/window_list.h"
#include "shell/app_info.h"
#include "support/page_eval.h"

namespace {

using nlohmann::json;

// The state the whole suite shares, reached through `g`. The hooks set up below append to `closed`
// and `exit_requests` in every test, closings done by TearDown included, so a test that compares
// these lists has to clear them first.
struct Shared {
  std::unique_ptr<native::App> app;
  std::unique_ptr<shell::app_info::AppInfo> ctx;
  std::vector<std::string> closed;
  std::vector<std::optional<int>> exit_requests;
  std::string home;
  // True when `home` lies in the desktop's own folder; teardown then leaves it in place.
  bool keep_home = false;
};
// Stays null when DISPLAY is unset. SetUp skips the test on null, and both teardown steps return
// at once.
Shared* g = nullptr;

// Evaluates a function body in the window's page; see support::eval_in_page.
std::string eval(const std::string& label, const std::string& body) {
  // The answer is the JSON text of the returned value, so a page string keeps its quotes: 'dark'
  // comes back as "\"dark\"", while true comes back as plain "true". The body needs its own
  // `return`.
  return support::eval_in_page(*g->app, label, body);
}

// Polls a page expression until it is true (each poll is a full round trip through the loop).
bool wait_true(const std::string& label, const std::string& expr) {
  // 400 polls with 10 ms between them give the page at least four seconds before this gives up.
  for (int i = 0; i < 400; ++i) {
    // The double negation turns any truthy value into true, so one comparison is enough. Any other
    // answer counts as "not yet" and is tried again.
    if (eval(label, "return !!(" + expr + ");") == "true") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Opening a window returns before its page has loaded. The load goes forward only while the loop
// is pumped, so tests call this before they rely on the page.
bool wait_ready(const std::string& label) {
  return native::pump_until([&] { return g->app->windows().page_ready(label); });
}

// Starts a page call that waits for the user and gives the visible dialog of `type` it opens
// (null when none shows); the JSON text of the call's answer lands in `answer` once the dialog is
// answered ("error" when the call failed).
GtkWidget* open_page_dialog(const std::string& label, const char* call, GType type,
                            std::string& answer) {
  native::WindowRec* rec = g->app->impl().find(label);
  // No call has been started at this point, so `answer` is left as it was.
  if (!rec) return nullptr;
  // `call` is pasted in as a JavaScript expression and awaited. JSON.stringify makes a string
  // answer arrive with quotes and a null one as the text "null".
  const std::string body = std::string("return JSON.stringify(await ") + call + ");";
  // The call is started without waiting for it: its promise settles only after the dialog is
  // answered, and the caller does that after this function returns. The callback writes through
  // the pointer to `answer`, so the caller must keep that string alive and pump until it is
  // filled.
  webkit_web_view_call_async_javascript_function(
      rec->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, nullptr);
        // A failed call finishes with a null value, which leads to "error". The text is a separate
        // allocation, freed below; g_free accepts null but g_object_unref does not, hence the
        // check on `v` alone.
        char* s = v ? jsc_value_to_string(v) : nullptr;
        *static_cast<std::string*>(data) = s ? s : "error";
        g_free(s);
        if (v) g_object_unref(v);
      },
      &answer);
  GtkWidget* dialog = nullptr;
  // The page's request reaches the application only while the loop runs, so the search is repeated
  // between turns. Hidden windows and those of another type are passed over; if several match, the
  // last in the list is taken.
  native::pump_until([&] {
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
      if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, type) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
        dialog = GTK_WIDGET(l->data);
    }
    // Frees the list alone; the widgets in it are not owned here.
    g_list_free(all);
    return dialog != nullptr;
  });
  return dialog;
}

// One App serves all the tests of this suite, because building it is a suite-wide step. Tests stay
// apart by their windows: each opens what it needs, and TearDown closes whatever is left.
class Pages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!getenv("DISPLAY")) return;
    g = new Shared;
    // Every test opens a fresh page: a closed window goes at once, not after a grace.
    setenv("DICTORA_TEST_WINDOW_GRACE_MS", "0", 1);
    // Page storage and caches go to a scratch home of the suite's own.
    // Under the headless desktop's folder when there is one: it goes when the desktop stops,
    // after the web processes have ended.
    const char* desktop = getenv("DICTORA_DESKTOP_DIR");
    g->keep_home = desktop != nullptr;
    // mkdtemp writes the final name over the X's in place, so it needs a writable buffer and not a
    // literal.
    std::string tmpl = std::string(desktop ? desktop : "/tmp") + "/dictora-pages-XXXXXX";
    g->home = mkdtemp(tmpl.data());
    // Both variables have to be set before the App is created: GLib looks up the XDG folders once
    // and keeps the result, so a later change would go unnoticed.
    setenv("XDG_DATA_HOME", (g->home + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (g->home + "/cache").c_str(), 1);
    char arg0[] = "test_framework_pages";
    char* argv[] = {arg0, nullptr};
    auto app = native::App::create(1, argv);
    ASSERT_TRUE(app) << app.error();
    g->app = std::move(*app);
    auto ctx = shell::app_info::build_app_info();
    ASSERT_TRUE(ctx) << ctx.error();
    g->ctx = std::make_unique<shell::app_info::AppInfo>(std::move(*ctx));
    // This resolver and the permission check read `g->ctx` at each call and keep no copy, so the
    // context has to live as long as the App can call them.
    g->app->set_asset_resolver([](const std::string& path) { return g->ctx->assets.serve(path); });
    g->app->set_permission_check([](const std::string& label, bool local, const std::string& op) {
      return g->ctx->permissions.allows(label, local, op);
    });
    g->app->set_window_icon_png(g->ctx->default_icon.png);
    g->app->windows().set_closed_hook([](const std::string& label) { g->closed.push_back(label); });
    // TearDown closes the last window after each test, which raises an exit request. Returning
    // true cancels it, so the App is still usable for the next test.
    g->app->set_exit_requested_hook([](std::optional<int> code) {
      g->exit_requests.push_back(code);
      return true;  // keep running, as the tray application does
    });
    // The return value says whether the name is known, not whether an answer has been given. On
    // false the page gets "Command ... not found"; on true the responder settles the call, at once
    // or later.
    g->app->set_command_handler(
        [](const std::string& name, const std::string& args, native::Responder& r) {
          if (name == "cmd_app_version") {
            r.ok(g->ctx->package.version.text());
          } else if (name == "cmd_echo") {
            // The arguments arrive as JSON text and go back as a parsed value, so an echo passes
            // through both conversions.
            r.ok(json::parse(args));
          } else if (name == "cmd_fail") {
            r.err("it failed: \"quoted\"");
          } else if (name == "cmd_async") {
            // The responder is moved into the thread because the handler returns first and the
            // answer comes about 20 ms later. `mutable` lets the thread's own copy be changed when
            // it answers.
            std::thread([r = std::move(r)]() mutable {
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
              r.ok("from a worker");
            }).detach();
          } else if (name == "cmd_drop") {
            // recognised, never answered: the responder answers for itself when it goes away
          } else {
            return false;
          }
          return true;
        });
  }
  static void TearDownTestSuite() {
    if (!g) return;
    // The App goes first, while `ctx` still exists for the hooks that read it.
    g->app.reset();
    std::error_code ec;
    // The overload with an error code does not throw, so a folder that can't be removed fully does
    // not fail the suite.
    if (!g->keep_home) std::filesystem::remove_all(g->home, ec);
  }
  void SetUp() override {
    if (!g) GTEST_SKIP() << "needs the headless desktop (DISPLAY)";
  }
  void TearDown() override {
    if (!g) return;
    for (const auto& label : g->app->windows().labels()) g->app->windows().close(label);
    // Closing completes in the loop. The wait matters because most tests use the label "history",
    // and a label still in use can't be created again.
    native::pump_until([] { return g->app->windows().labels().empty(); });
  }
  // A failed ASSERT ends only this helper and not the calling test, so a test that needs a live
  // page also asserts wait_ready.
  void open(const std::string& label, const std::string& page = "/history.html") {
    auto made = g->app->windows().create({label, "Dictora", page, 640, 480});
    ASSERT_TRUE(made) << made.error();
  }
};

TEST_F(Pages, HistoryPageRoundTripsACommandAndAnEvent) {
  open("history");
  ASSERT_TRUE(wait_ready("history"));
  EXPECT_EQ(g->app->windows().uri("history"), "dictora://localhost/history.html");
  // The page asks for the version on load and shows it.
  ASSERT_TRUE(
      wait_true("history", "document.getElementById('appVersion').textContent === 'v0.2.4'"));
  // `listen` is awaited before the event is emitted, so the listener is in place when it arrives.
  // Received payloads collect in a page global that later evaluations can read.
  ASSERT_EQ(eval("history",
                 "window.__got = []; await window.__dictora.listen('hello', (e) => "
                 "window.__got.push(e.payload)); return true;"),
            "true");
  g->app->emit("hello", json{{"n", 1}});
  EXPECT_TRUE(wait_true("history", "JSON.stringify(window.__got) === '[{\"n\":1}]'"));
  g->app->emit("nav-to", "settings");
  EXPECT_TRUE(wait_true("history", "!document.querySelector('section.view-settings').hidden"));
  g->app->emit("nav-to", "home");
  EXPECT_TRUE(wait_true("history", "document.querySelector('section.view-settings').hidden"));
}

TEST_F(Pages, HostilePayloadsArriveAsData) {
  open("history");
  ASSERT_TRUE(wait_ready("history"));
  // The '*' listener records names as well as payloads, since the event name is also checked as
  // data.
  ASSERT_EQ(eval("history",
                 "window.__got = []; await window.__dictora.listen('*', (e) => "
                 "window.__got.push([e.event, e.payload])); return true;"),
            "true");
  // Each text would end a script element, a string or a template literal if it were pasted into
  // script source unescaped. U+2028 and U+2029 are line terminators in JavaScript but plain
  // characters in JSON. The nested, numeric and null values check that types survive too.
  const json payloads = json::array({
      "</script><script>window.__pwned = 1</script>",
      "\xE2\x80\xA8 line and paragraph \xE2\x80\xA9 separators",
      "'); window.__pwned = 1; ('",
      "\"); window.__pwned = 1; (\"",
      "back\\slash \\u0041 and `${window.__pwned = 1}`",
      json{{"</script>", {1, 2, "\xE2\x80\xA8"}}, {"k", nullptr}},
      json::array({true, 3.5, -7, "\xF0\x9F\x8E\x99 emoji"}),
      nullptr,
  });
  for (const auto& p : payloads) g->app->emit("hostile", p);
  g->app->emit("x'); window.__pwned = 1; //", "name");
  // Eight payloads and the one event with the odd name make nine entries. Waiting for the full
  // count first keeps the indexing below within range.
  ASSERT_TRUE(
      wait_true("history", "window.__got.length === " + std::to_string(payloads.size() + 1)));
  // Two parses are needed: eval gives JSON text of a string, and that string is itself the JSON
  // text of the list.
  auto got = json::parse(
      json::parse(eval("history", "return JSON.stringify(window.__got);")).get<std::string>());
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    EXPECT_EQ(got[i][0], "hostile");
    EXPECT_EQ(got[i][1], payloads[i]) << i;
  }
  EXPECT_EQ(got[payloads.size()][0], "x'); window.__pwned = 1; //");
  // The global exists only if one of the payloads ran as code.
  EXPECT_EQ(eval("history", "return typeof window.__pwned;"), "\"undefined\"");
}

TEST_F(Pages, EventsEmittedWhileThePageLoadsAreDeliveredAfterLoad) {
  open("history");
  // Nothing has been pumped yet: the page is still loading.
  EXPECT_FALSE(g->app->windows().page_ready("history"));
  // The 'home' in the middle would leave the settings view hidden if it were applied last, so the
  // checks below tell whether the final event won.
  g->app->emit("nav-to", "settings");
  g->app->emit("nav-to", "home");
  g->app->emit("permission-needed", json{{"permission", "accessibility"}});
  g->app->emit("nav-to", "settings");
  ASSERT_TRUE(wait_ready("history"));
  // Delivered in order: the last "nav-to" wins, and the page's toast is there.
  EXPECT_TRUE(wait_true("history", "!document.querySelector('section.view-settings').hidden"));
  EXPECT_TRUE(wait_true("history", "document.querySelectorAll('#toastStack .toast').length === 1"));
  EXPECT_TRUE(wait_true("history", "document.querySelector('section.view-home').hidden"));
}

TEST_F(Pages, CommandAnswersAndErrorsReachThePage) {
  open("history");
  ASSERT_TRUE(wait_ready("history"));
  // Turns both outcomes into a pair, ['ok', value] or ['err', reason], so a rejected promise can
  // be compared like an answer. `args` is pasted as JavaScript source, which is why `undefined`
  // can be passed.
  auto call = [](const std::string& name, const std::string& args) {
    return eval("history", "return await window.__dictora.invoke('" + name + "', " + args +
                               ").then((v) => ['ok', v], (e) => ['err', e]);");
  };
  EXPECT_EQ(call("cmd_nope", "{}"), R"(["err","Command cmd_nope not found"])");
  EXPECT_EQ(call("cmd_fail", "{}"), R"(["err","it failed: \"quoted\""])");
  EXPECT_EQ(call("cmd_async", "{}"), R"(["ok","from a worker"])");
  // The handler claims this command but lets the responder go unused. The page still gets an
  // error, so its promise does not hang.
  EXPECT_EQ(call("cmd_drop", "{}"), R"(["err","command ended without an answer"])");
  EXPECT_EQ(call("cmd_echo", R"({"text": "</script>\u2028", "n": [1, 2]})"),
            "[\"ok\",{\"n\":[1,2],\"text\":\"</script>\xE2\x80\xA8\"}]");
  // Missing arguments reach the handler as an empty object, so its parse still has valid JSON.
  EXPECT_EQ(call("cmd_echo", "undefined"), R"(["ok",{}])");
}

TEST_F(Pages, FrameworkOperationsFollowThePermissionSet) {
  open("history");
  // Both windows load the same page, so the label alone accounts for the different answers below.
  open("stranger");
  ASSERT_TRUE(wait_ready("history"));
  ASSERT_TRUE(wait_ready("stranger"));
  auto call = [](const std::string& label, const std::string& op) {
    return json::parse(eval(label, "return await window.__dictora.invoke('" + op +
                                       "', {}).then((v) => ['ok', v], (e) => ['err', e]);"));
  };
  auto pos = call("history", "plugin:window|outer_position");
  EXPECT_EQ(pos[0], "ok");
  // Where the window lands depends on the desktop, so only the presence of the coordinates is
  // checked.
  EXPECT_TRUE(pos[1].contains("x") && pos[1].contains("y"));
  EXPECT_EQ(call("history", "plugin:shell|execute"),
            json::array({"err", "plugin:shell|execute not allowed on window history"}));
  EXPECT_EQ(call("stranger", "plugin:window|outer_position"),
            json::array({"err", "plugin:window|outer_position not allowed on window stranger"}));
  // Page commands are outside the permission set: every window may call them.
  EXPECT_EQ(call("stranger", "cmd_app_version"), json::array({"ok", "0.2.4"}));
}

TEST_F(Pages, NavigationAwayFromTheApplicationIsRefused) {
  open("history");
  ASSERT_TRUE(wait_ready("history"));
  // The last target keeps the application's scheme and changes the host, so a match on the scheme
  // alone would not be enough to refuse it.
  for (const char* target : {"https://example.invalid/", "file:///etc/passwd",
                             "http://127.0.0.1:1/", "dictora://elsewhere/history.html"}) {
    // Setting the location only asks for a navigation; the script still runs to its end and
    // returns.
    eval("history", std::string("window.location.href = '") + target + "'; return true;");
    // A few round trips give the policy decision time to happen.
    for (int i = 0; i < 5; ++i) eval("history", "return 1;");
    EXPECT_EQ(g->app->windows().uri("history"), "dictora://localhost/history.html") << target;
  }
  EXPECT_EQ(eval("history", "return window.open('https://example.invalid/') === null;"), "true");
  EXPECT_EQ(g->app->windows().labels(), std::vector<std::string>{"history"});
  EXPECT_EQ(eval("history", "return location.origin;"), "\"dictora://localhost\"");
}

// Even a document put into the web view directly, with another origin as its base, is refused:
// the page stays ours and keeps its commands.
TEST_F(Pages, DocumentsOfAnotherOriginAreRefused) {
  open("history");
  ASSERT_TRUE(wait_ready("history"));
  // Goes to the WebKit view itself, past the window list, so the load does not start from a page
  // script or from `create`.
  native::WindowRec* rec = g->app->impl().find("history");
  webkit_web_view_load_html(rec->view, "<html><body>elsewhere</body></html>",
                            "https://example.invalid/");
  for (int i = 0; i < 5; ++i) eval("history", "return 1;");
  EXPECT_EQ(eval("history", "return location.href;"), "\"dictora://localhost/history.html\"");
  ASSERT_TRUE(wait_true("history", "location.href === 'dictora://localhost/history.html'"));
  EXPECT_TRUE(native::pump_until(
      [] { return g->app->windows().uri("history") == "dictora://localhost/history.html"; }, 100));
  // A working command shows that the bridge survived along with the address.
  EXPECT_EQ(eval("history", "return await window.__dictora.invoke('cmd_app_version');"),
            "\"0.2.4\"");
}

TEST_F(Pages, TheSchemeServesAssetsWithTypesAndAnswers404ForUnknownOnes) {
  open("history");
  ASSERT_TRUE(wait_ready("history"));
  // fetch resolves for a 404 and does not reject, so the status can be read directly.
  EXPECT_EQ(eval("history", "return (await fetch('/nope.js')).status;"), "404");
  // The `src` and `href` properties give full addresses, so the test asks for the very files the
  // page uses without naming them.
  EXPECT_EQ(eval("history",
                 "return (await fetch(document.querySelector('script[src]').src))"
                 ".headers.get('content-type');"),
            "\"text/javascript\"");
  EXPECT_EQ(eval("history",
                 "return (await fetch(document.querySelector('link[rel=stylesheet]').href))"
                 ".headers.get('content-type');"),
            "\"text/css\"");
  auto csp = eval("history",
                  "return (await fetch('/history.html')).headers.get('content-security-policy');");
  EXPECT_NE(csp.find("default-src 'self'"), std::string::npos) << csp;
  // Inline script is blocked by the policy.
  EXPECT_EQ(
      eval("history",
           "const s = document.createElement('script'); s.textContent = 'window.__inline = 1';"
           "document.body.appendChild(s); return typeof window.__inline;"),
      "\"undefined\"");
}

TEST_F(Pages, IndicatorPageFollowsItsEvents) {
  open("indicator", "/indicator.html");
  ASSERT_TRUE(wait_ready("indicator"));
  // The starting text is awaited first, so the later '01:01' has to come from the tick.
  ASSERT_TRUE(wait_true("indicator", "document.getElementById('elapsed').textContent === '00:00'"));
  g->app->emit("mode-change", json{{"state", "transcribing"}});
  // 61000 ms is 61 seconds, shown as 01:01.
  g->app->emit("recording-tick", json{{"level", 0.7}, {"elapsed_ms", 61000}});
  EXPECT_TRUE(
      wait_true("indicator", "document.getElementById('dot').classList.contains('transcribing')"));
  EXPECT_TRUE(wait_true("indicator", "document.getElementById('elapsed').textContent === '01:01'"));
  EXPECT_TRUE(
      wait_true("indicator", "document.querySelectorAll('.bar-segment.active').length === 8"));
}

TEST_F(Pages, WindowsAreFoundByLabelAndCloseAsTheUserWould) {
  open("history");
  open("indicator", "/indicator.html");
  auto& w = g->app->windows();
  EXPECT_EQ(w.labels(), (std::vector<std::string>{"history", "indicator"}));
  EXPECT_TRUE(w.exists("history"));
  EXPECT_TRUE(w.present("history"));
  EXPECT_FALSE(w.present("settings"));
  // Creation fails for a label already in use and, on the next line, for a page given as an
  // outside address.
  EXPECT_FALSE(w.create({"history", "Dictora", "/history.html", 100, 100}));
  EXPECT_FALSE(w.create({"x", "Dictora", "https://example.invalid/", 100, 100}));
  // Drops what earlier tests left in the shared lists, so the comparisons below see this test's
  // closings alone.
  g->closed.clear();
  g->exit_requests.clear();
  ASSERT_TRUE(w.close("indicator"));
  native::pump_until([&] { return !w.exists("indicator"); });
  EXPECT_EQ(g->closed, std::vector<std::string>{"indicator"});
  // "history" is still open, so closing the indicator must not ask for an exit.
  EXPECT_TRUE(g->exit_requests.empty());
  ASSERT_TRUE(w.close("history"));
  native::pump_until([&] { return !w.exists("history"); });
  EXPECT_EQ(g->closed, (std::vector<std::string>{"indicator", "history"}));
  // The last window went away: an exit request without a code, which the hook cancelled.
  ASSERT_EQ(g->exit_requests.size(), 1u);
  EXPECT_FALSE(g->exit_requests[0].has_value());
  // The window has gone, so a second close finds nothing and reports false.
  EXPECT_FALSE(w.close("history"));
}

TEST_F(Pages, PagesKeepTheirBrowserStorage) {
  open("history");
  ASSERT_TRUE(wait_ready("history"));
  // This folder lies under the XDG_DATA_HOME chosen in the suite setup, which shows that storage
  // goes to the scratch home.
  EXPECT_TRUE(std::filesystem::exists(g->home + "/data/com.quorbin.app/webkit"));
  EXPECT_EQ(eval("history",
                 "localStorage.setItem('theme', 'dark'); return localStorage.getItem('theme');"),
            "\"dark\"");
}

// The message dialog a page asks for answers the page with the label of the button the user chose;
// any other way of closing it answers the cancel label.
TEST_F(Pages, MessageDialogAnswersThePage) {
  open("history");
  ASSERT_TRUE(wait_ready("history"));
  // GTK sends the delete-event response when the window manager closes a dialog. The expected
  // texts keep their quotes because the answers are JSON.
  const std::pair<int, std::string> cases[] = {
      {GTK_RESPONSE_OK, "\"Delete\""},
      {GTK_RESPONSE_CANCEL, "\"Keep\""},
      {GTK_RESPONSE_DELETE_EVENT, "\"Keep\""},
  };
  for (const auto& [response, expected] : cases) {
    // A fresh string for each case: the wait below ends as soon as it is not empty, so an old
    // answer would end it too early.
    std::string answer;
    GtkWidget* dialog = open_page_dialog("history",
                                         "window.__dictora.invoke('plugin:dialog|message', {title: "
                                         "'Delete?', message: 'Really?', kind: 'warning', "
                                         "okLabel: 'Delete', cancelLabel: 'Keep'})",
                                         GTK_TYPE_MESSAGE_DIALOG, answer);
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Delete?");
    gtk_dialog_response(GTK_DIALOG(dialog), response);
    native::pump_until([&] { return !answer.empty(); });
    EXPECT_EQ(answer, expected) << response;
  }
}

// The file chooser a page asks for answers the chosen path, or null when cancelled.
TEST_F(Pages, FileDialogAnswersThePage) {
  open("history");
  ASSERT_TRUE(wait_ready("history"));
  auto file = g->home + "/talk.mp3";
  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before the chooser looks for it.
  std::ofstream(file) << "ID3";
  for (bool accept : {true, false}) {
    std::string answer;
    GtkWidget* dialog = open_page_dialog("history",
                                         "window.__dictora.invoke('plugin:dialog|open', {title: "
                                         "'Upload', filters: [{name: 'Audio', extensions: "
                                         "['mp3', 'wav']}]})",
                                         GTK_TYPE_FILE_CHOOSER_DIALOG, answer);
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Upload");
    // The filter takes its extensions in any letter case.
    GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog));
    ASSERT_NE(filter, nullptr);
    EXPECT_STREQ(gtk_file_filter_get_name(filter), "Audio");
    // "mp3" on its own must not match: it has the letters of the extension but no dot before them.
    for (const auto& [name, matches] :
         {std::pair{"talk.mp3", true}, std::pair{"TALK.MP3", true}, std::pair{"Talk.Wav", true},
          std::pair{"notes.txt", false}, std::pair{"mp3", false}}) {
      GtkFileFilterInfo info{};
      // Tells the filter which fields of the struct are filled in; here that is the display name
      // alone.
      info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
      info.display_name = name;
      EXPECT_EQ(gtk_file_filter_filter(filter, &info) == TRUE, matches) << name;
    }
    if (accept) {
      ASSERT_TRUE(gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), file.c_str()));
      // The chooser reads its folder asynchronously, so a successful select call does not mean the
      // file is selected yet. Accepting before get_filename reports the path could answer without
      // it.
      native::pump_until(
          [&] {
            char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
            bool ok = chosen && file == chosen;
            g_free(chosen);
            return ok;
          },
          2000);
    }
    gtk_dialog_response(GTK_DIALOG(dialog), accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    native::pump_until([&] { return !answer.empty(); });
    // dump() adds the quotes and escapes that the page's JSON.stringify gives the path; a
    // cancelled chooser gives the text "null".
    EXPECT_EQ(answer, accept ? json(file).dump() : "null");
  }
}

TEST_F(Pages, ClipboardHoldsTheText) {
  ASSERT_TRUE(g->app->set_clipboard_text("h\xC3\xA9llo clipboard"));
  // Runs the main loop until the text arrives and returns a new string, freed below, or null when
  // there is none.
  char* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "h\xC3\xA9llo clipboard");
  g_free(text);
}

// Stands in a suite of its own, so its App does not overlap with the shared one, which Pages
// releases in its suite teardown.
TEST(AppLoop, ExitRequestsFromAnyThreadEndTheLoopUnlessCancelled) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs the headless desktop (DISPLAY)";
  char arg0[] = "test_framework_pages";
  char* argv[] = {arg0, nullptr};
  auto app = native::App::create(1, argv);
  ASSERT_TRUE(app) << app.error();
  std::vector<std::optional<int>> seen;
  (*app)->set_exit_requested_hook([&](std::optional<int> code) {
    EXPECT_TRUE((*app)->is_main_thread());
    seen.push_back(code);
    // True cancels the request. The worker asks for 7 and then 3: 7 is cancelled and the loop goes
    // on, 3 is let through and becomes the result of run().
    return code == 7;  // cancel this one only
  });
  bool ran_on_main = false;
  // The worker may post before run() has started, so requests made that early have to be kept
  // until the loop takes them. The task is posted ahead of both exits, so it has run by the time
  // the loop ends.
  std::thread worker([&] {
    (*app)->post_to_main([&] { ran_on_main = (*app)->is_main_thread(); });
    (*app)->request_exit(7);
    (*app)->request_exit(3);
  });
  int code = (*app)->run();
  // The thread uses locals of this test by reference, so it has to end before they do.
  worker.join();
  EXPECT_EQ(code, 3);
  EXPECT_TRUE(ran_on_main);
  EXPECT_EQ(seen, (std::vector<std::optional<int>>{7, 3}));
  // Once run() has returned, nothing would carry out a posted task, so posting reports an error to
  // the caller.
  auto late = (*app)->post_to_main([] {});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "event loop is gone");
}

}  // namespace
