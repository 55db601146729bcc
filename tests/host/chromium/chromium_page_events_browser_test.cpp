// What the engine does with a page's requests that a browser would decide (navigation,
// new windows, downloads, dropped files), against a real browser and a small site
// (page_events_site.py). One browser for the whole binary; the tests run in order.
// Needs a display (see tests/support/display.py).

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "host/chromium/browser_session.h"
#include "host/chromium/chromium_engine.h"
#include "host/linux/child_process.h"
#include "tests/host/chromium/browser_test_support.h"

namespace valdenne::host::chromium {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// One question the engine put to the host before a navigation. Equality lets a test compare a
// whole recorded list at once, and the stream operator makes gtest print addresses instead of raw
// bytes when such a comparison fails.
struct Navigation {
  std::string uri;
  bool isRedirected = false;
  friend bool operator==(const Navigation&, const Navigation&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Navigation& navigation) {
    return out << navigation.uri << (navigation.isRedirected ? " (redirected)" : "");
  }
};

// The tests share one browser, page and site through static members, because gtest makes a new
// fixture object for each test. Handlers append what they see to static vectors, and a test either
// clears a vector or notes its size before it acts.
class PageEventsBrowserTest : public testing::Test {
 protected:
  // Starts the site, then the engine, then the page, since each needs the one before it. A failed
  // assertion returns from here only, so each test checks controller_ again before it touches the
  // page.
  static void SetUpTestSuite() {
    // The process id keeps two runs at the same time apart. Removing the folder first clears what
    // an earlier process with the same id may have left, such as a finished download that would
    // pass for a new one.
    folder_ = std::filesystem::temp_directory_path() /
              ("valdenne-page-events-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "config");
    std::filesystem::create_directories(folder_ / "downloads");
    // Where the browser puts downloads by default: the desktop's download folder.
    std::ofstream(folder_ / "config" / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"" << (folder_ / "downloads").string() << "\"\n";
    ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);

    // The port is picked before the server starts, because both its command line and base_ need
    // it.
    port_ = testing_support::FreePort();
    base_ = "http://127.0.0.1:" + std::to_string(port_);
    auto server = linux::ChildProcess::Spawn(
        {"/usr/bin/python3", VALDENNE_PAGE_EVENTS_SITE, std::to_string(port_)}, {},
        linux::ProcessGroup::Own);
    ASSERT_TRUE(server) << server.error().message;
    server_ = std::move(server).value();
    // Spawning returns before Python has opened its socket; without this wait the first navigation
    // could be refused a connection.
    ASSERT_TRUE(testing_support::WaitUntilListening(port_));

    loop_ = std::move(linux::PollEventLoop::Create()).value();
    engine_ = std::make_unique<ChromiumEngine>(
        *loop_, [](std::string_view) -> std::optional<std::string> { return std::nullopt; });
    EnvironmentOptions options;
    options.language = "en-US";
    auto environment = engine_->CreateCoreWebView2EnvironmentWithOptions(
        std::nullopt, (folder_ / "profile").string(), options);
    ASSERT_TRUE(environment) << environment.error().message;
    // The link works both ways: the test supplies onFileDrag, and the other side provides the
    // calls used later to close, clear or change the window. The drag callback is in place before
    // the controller exists, so no drag event can be missed.
    link_ = std::make_shared<linux::EngineWindowLink>();
    link_->onFileDrag = [](const FileDragEvent& event) { drags_.push_back(event); };
    const NativeContainer native{link_};
    ContainerWindow container{&native, "Page events", Rect{0, 0, 800, 600}, 1.0};
    auto controller = (*environment)->CreateCoreWebView2Controller(container);
    ASSERT_TRUE(controller) << controller.error().message;
    controller_ = std::move(controller).value();

    // As the host sets it up: a script of its own, its handlers, then the first page.
    CoreWebView2& webView = controller_->get_CoreWebView2();
    // The script only leaves a mark on window, which the popup test looks for to tell whether host
    // scripts ran there.
    ASSERT_TRUE(webView.AddScriptToExecuteOnDocumentCreated("window.__hostScript = true;"));
    // Parsing with exceptions off turns text that isn't JSON into a value that is no object, so it
    // is skipped. Only messages whose step is "loaded" count as page loads; LoadAfter depends on
    // them.
    webView.set_WebMessageReceivedHandler([](const WebMessageReceivedArgs& args) {
      Json message = Json::parse(args.message, nullptr, false);
      if (message.is_object() && message.value("step", "") == "loaded") {
        loads_.push_back(message.value("url", ""));
      }
    });
    // Records the question before answering it, so a refused navigation shows up in navigations_
    // too. The whole address is compared: /redirect?to=/refused.html is let through, and only the
    // redirect's target is cancelled.
    webView.set_NavigationStartingHandler([](NavigationStartingArgs& args) {
      navigations_.push_back({args.uri, args.isRedirected});
      args.cancel = args.uri == base_ + "/refused.html";
    });
    // Only takes note of the address and leaves the arguments as they are, so whatever the engine
    // does by default with a new window still happens.
    webView.set_NewWindowRequestedHandler(
        [](NewWindowRequestedArgs& args) { newWindows_.push_back(args.uri); });

    // The test's own view of the page, beside the engine's.
    Result<Json> attached = Connection().Call("Target.attachToTarget",
                                              {{"targetId", PageTargetId()}, {"flatten", true}});
    ASSERT_TRUE(attached);
    session_ = attached->value("sessionId", "");
  }

  // Takes things down in reverse: the controller, its window and the engine go before the loop,
  // which the engine was given by reference. The checks on link_ are for a setup that stopped
  // halfway.
  static void TearDownTestSuite() {
    controller_.reset();
    if (link_ && link_->closeEngineWindow) link_->closeEngineWindow();
    link_.reset();
    engine_.reset();
    loop_.reset();
    server_.reset();
    ::unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(folder_);
  }

  // The cast isn't checked, so link_->engine must already hold a BrowserSession. The setup first
  // calls this after the controller has been created.
  static DevToolsConnection& Connection() {
    return std::static_pointer_cast<BrowserSession>(link_->engine)->connection();
  }

  // A failed call gives an empty list. A polling caller just tries again, but a test that compares
  // page counts would see zero.
  static std::vector<Json> PageTargets() {
    std::vector<Json> pages;
    Result<Json> targets = Connection().Call("Target.getTargets", Json::object());
    if (!targets) return pages;
    for (const Json& info : (*targets)["targetInfos"]) {
      if (info.value("type", "") == "page") pages.push_back(info);
    }
    return pages;
  }

  // Windows opened by a page carry an openerId, so the first page without one is the web view's
  // own. An empty id means there was none, and attaching to it fails the setup.
  static std::string PageTargetId() {
    for (const Json& info : PageTargets()) {
      if (!info.contains("openerId")) return info.value("targetId", "");
    }
    return {};
  }

  // Runs the event loop until the condition holds. Any outcome other than Done, a timeout
  // included, comes back as false, so callers must check it.
  static bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    return loop_->RunUntil(done, timeout) == linux::PollEventLoop::WaitOutcome::Done;
  }

  // Lets the loop run for a while, for things that must not happen.
  static void Settle(std::chrono::milliseconds time = 500ms) {
    // The condition never holds, so the loop runs for the full time and the false result is
    // expected.
    WaitFor([] { return false; }, time);
  }

  // Runs `expression` in the page's top document, as from a user's click when asked to.
  static Json Evaluate(const std::string& expression, bool userGesture = false,
                       const std::string& session = {}) {
    // returnByValue brings back the value itself as JSON instead of a reference to an object in
    // the page. An undefined result has no value member and becomes null; a failed call becomes a
    // string, which then shows up in the caller's failed comparison.
    Result<Json> result = Connection().Call(
        "Runtime.evaluate",
        {{"expression", expression}, {"returnByValue", true}, {"userGesture", userGesture}},
        session.empty() ? session_ : session);
    if (!result) return Json("evaluation failed: " + result.error().message);
    return (*result)["result"].value("value", Json());
  }

  // Runs `expression` and waits until the page it leads to has loaded.
  static std::string LoadAfter(const std::string& expression) {
    // The count is taken before the script runs, since the load may be reported while Evaluate is
    // still waiting for its own answer.
    size_t before = loads_.size();
    Evaluate(expression, true);
    // The text returned on a timeout can't equal an address, so the caller's comparison fails and
    // prints the reason.
    if (!WaitFor([before] { return loads_.size() > before; })) return "no page loaded";
    return loads_.back();
  }

  // The path is put inside a single-quoted script string, so it must not contain a quote or a
  // backslash.
  static std::string Open(const std::string& path) {
    return LoadAfter("location.href = '" + base_ + path + "'");
  }

  // Sends one step of a drag as the browser's input, not as a script event. Coordinates count from
  // the top left of the page's viewport. A failure is reported but doesn't stop the test.
  static void DispatchDrag(const std::string& type, double x, double y, const Json& data) {
    Result<Json> done = Connection().Call(
        "Input.dispatchDragEvent", {{"type", type}, {"x", x}, {"y", y}, {"data", data}}, session_);
    EXPECT_TRUE(done) << type << ": " << done.error().message;
  }

  static inline std::filesystem::path folder_;
  static inline int port_ = 0;
  static inline std::string base_;
  static inline std::optional<linux::ChildProcess> server_;
  static inline std::unique_ptr<linux::PollEventLoop> loop_;
  static inline std::unique_ptr<ChromiumEngine> engine_;
  static inline std::shared_ptr<linux::EngineWindowLink> link_;
  static inline std::unique_ptr<CoreWebView2Controller> controller_;
  static inline std::string session_;
  static inline std::vector<std::string> loads_;
  static inline std::vector<Navigation> navigations_;
  static inline std::vector<std::string> newWindows_;
  static inline std::vector<FileDragEvent> drags_;
};

TEST_F(PageEventsBrowserTest, EveryTopLevelNavigationAsksTheHostOnce) {
  ASSERT_TRUE(controller_);
  CoreWebView2& webView = controller_->get_CoreWebView2();
  const std::string a = base_ + "/a.html";
  const std::string b = base_ + "/b.html";
  const std::string redirect = base_ + "/redirect?to=/b.html";

  size_t before = loads_.size();
  ASSERT_TRUE(webView.Navigate(a));
  ASSERT_TRUE(WaitFor([&] { return loads_.size() > before; }));
  // Nothing has cleared navigations_ yet, so this also shows that the setup caused no question of
  // its own. It holds only while this test runs before the others.
  EXPECT_EQ(navigations_, (std::vector<Navigation>{{a}}));

  // One way to navigate, the address of the page that then reports its load, and the exact
  // questions the host should have been asked on the way.
  struct Step {
    const char* what;
    std::string expression;
    std::string lands;
    std::vector<Navigation> asked;
  };
  // The steps build on each other: the link and the form are on a.html, and back and forward need
  // the history left by the step before. The server redirect asks twice, first for /redirect
  // unmarked and then for b.html marked as redirected, though only b.html loads.
  const Step steps[] = {
      {"link", "document.getElementById('link').click()", b, {{b}}},
      {"back (loaded again: no-store)", "history.back()", a, {{a}}},
      {"forward", "history.forward()", b, {{b}}},
      {"server redirect", "location.href = '" + redirect + "'", b, {{redirect}, {b, true}}},
      {"script", "location.href = '" + a + "'", a, {{a}}},
      {"form post",
       "document.getElementById('form').submit()",
       base_ + "/posted",
       {{base_ + "/posted"}}},
      {"script again", "location.href = '" + a + "'", a, {{a}}},
      {"reload", "location.reload()", a, {{a}}},
      // A frame's navigations are its own: only the top document's count.
      {"page with a frame",
       "location.href = '" + base_ + "/framed.html'",
       base_ + "/framed.html",
       {{base_ + "/framed.html"}}},
  };
  for (const Step& step : steps) {
    navigations_.clear();
    EXPECT_EQ(LoadAfter(step.expression), step.lands) << step.what;
    EXPECT_EQ(navigations_, step.asked) << step.what;
  }

  // The page is still framed.html from the last step, so the frame is there to be sent elsewhere.
  // The hash and pushState change the address without loading a document.
  navigations_.clear();
  Evaluate("document.getElementById('frame').src = '/b.html'");
  Evaluate("location.hash = 'part'; history.pushState({}, '', '/pushed')");
  Settle();
  EXPECT_EQ(navigations_, std::vector<Navigation>{}) << "frames and same-document changes";

  // Documents without a request are asked about too.
  Evaluate("location.href = 'about:blank'");
  // about:blank has no script of the site to report a load, so the wait is for the question
  // itself.
  ASSERT_TRUE(WaitFor([] { return !navigations_.empty(); }));
  EXPECT_EQ(navigations_, (std::vector<Navigation>{{"about:blank"}}));
}

TEST_F(PageEventsBrowserTest, ARefusedNavigationKeepsThePage) {
  ASSERT_TRUE(controller_);
  const std::string a = base_ + "/a.html";
  ASSERT_EQ(Open("/a.html"), a);
  struct Case {
    const char* what;
    std::string target;
    std::vector<Navigation> asked;
  };
  const Case cases[] = {
      {"refused page", base_ + "/refused.html", {{base_ + "/refused.html"}}},
      {"redirect to a refused page",
       base_ + "/redirect?to=/refused.html",
       {{base_ + "/redirect?to=/refused.html"}, {base_ + "/refused.html", true}}},
  };
  // The plain case expects one question and the redirect two, so the wait ends at one and two
  // entries. Settling afterwards gives a late extra question or an unwanted load time to show up.
  for (const Case& refused : cases) {
    navigations_.clear();
    size_t before = loads_.size();
    Evaluate("location.href = '" + refused.target + "'", true);
    ASSERT_TRUE(WaitFor([&] { return navigations_.size() == refused.asked.size(); }))
        << refused.what << " " << testing::PrintToString(navigations_);
    Settle();
    EXPECT_EQ(navigations_, refused.asked) << refused.what;
    EXPECT_EQ(loads_.size(), before) << refused.what;
    // The same document, not an error page.
    EXPECT_EQ(Evaluate("location.href + ' ' + document.title"), a + " a") << refused.what;
  }
}

TEST_F(PageEventsBrowserTest, NewWindowsAreTheEnginesAndHaveNoHostScripts) {
  ASSERT_TRUE(controller_);
  const std::string a = base_ + "/a.html";
  ASSERT_EQ(Open("/a.html"), a);
  navigations_.clear();
  newWindows_.clear();
  // Without a user gesture the popup blocker could stop window.open. The trailing string makes the
  // result plain text, because a window object can't sensibly be returned by value.
  Evaluate("window.open('/popup.html'); 'opened'", true);
  std::string popup;
  // A new target can be listed before its address is known, so both the opener and the address
  // must match before its id is taken.
  ASSERT_TRUE(WaitFor([&] {
    for (const Json& info : PageTargets()) {
      if (info.contains("openerId") && info.value("url", "").ends_with("/popup.html")) {
        popup = info.value("targetId", "");
      }
    }
    return !popup.empty();
  }));
  EXPECT_EQ(newWindows_, std::vector<std::string>{base_ + "/popup.html"});
  EXPECT_EQ(navigations_, std::vector<Navigation>{}) << "the popup's load is not the page's";
  EXPECT_EQ(Evaluate("location.href"), a);

  // session_ belongs to the first page, so looking inside the popup takes a session of its own.
  Result<Json> attached =
      Connection().Call("Target.attachToTarget", {{"targetId", popup}, {"flatten", true}});
  ASSERT_TRUE(attached);
  std::string popupSession = attached->value("sessionId", "");
  // Waits for the popup's own document; an initial empty one would lack the host's names in any
  // case and prove nothing.
  ASSERT_TRUE(WaitFor([&] { return Evaluate("document.title", false, popupSession) == "popup"; }));
  // The second check guards against a missing window.chrome: typeof of undefined gives "undefined"
  // as well, so it passes whether or not the browser defines that object.
  EXPECT_EQ(Evaluate("[typeof window.__hostScript, typeof (window.chrome && chrome.webview)]",
                     false, popupSession),
            Json::array({"undefined", "undefined"}));
  // Later tests compare numbers of page targets, so the popup must not be left behind.
  EXPECT_TRUE(Connection().Call("Target.closeTarget", {{"targetId", popup}}));
}

TEST_F(PageEventsBrowserTest, ADownloadProceedsAndThePageStays) {
  ASSERT_TRUE(controller_);
  ASSERT_EQ(Open("/download.html"), base_ + "/download.html");
  navigations_.clear();
  size_t pages = PageTargets().size();
  Evaluate("document.getElementById('file').click()", true);
  const std::filesystem::path file = folder_ / "downloads" / "report.txt";
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(file); })) << "nothing downloaded";
  std::string content;
  // The file may be visible before its text is complete, so it is read again from the start on
  // each try until it matches.
  ASSERT_TRUE(WaitFor([&] {
    std::ifstream in(file);
    content.assign(std::istreambuf_iterator<char>(in), {});
    return content == "report\n";
  }));
  // Like WebView2, the navigation that turns into a download is asked about first.
  EXPECT_EQ(navigations_, (std::vector<Navigation>{{base_ + "/report.txt"}}));
  // window.marker lives in the running document, so finding it unchanged shows that the page was
  // neither left nor loaded again.
  EXPECT_EQ(Evaluate("location.pathname + ' ' + window.marker"), "/download.html still here");
  EXPECT_EQ(PageTargets().size(), pages);
}

TEST_F(PageEventsBrowserTest, DraggedFilesGoToTheWindowAndNothingReachesThePage) {
  ASSERT_TRUE(controller_);
  // What the Linux window does when the host attaches the web view.
  ASSERT_TRUE(link_->replaceDropHandling);
  link_->replaceDropHandling();
  ASSERT_EQ(Open("/drop.html"), base_ + "/drop.html");
  Settle(200ms);

  size_t pages = PageTargets().size();
  // Two files sure to exist: the one the setup wrote and the site's script. Two paths also let the
  // drop show that their order is kept.
  const std::string first = (folder_ / "config" / "user-dirs.dirs").string();
  const std::string second = VALDENNE_PAGE_EVENTS_SITE;
  // A mask of 1 offers copying as the only operation.
  const Json files = {
      {"items", Json::array()}, {"files", {first, second}}, {"dragOperationsMask", 1}};
  drags_.clear();
  DispatchDrag("dragEnter", 50, 40, files);
  DispatchDrag("dragOver", 60, 70, files);
  DispatchDrag("drop", 60, 70, files);
  ASSERT_TRUE(WaitFor([] { return !drags_.empty() && drags_.back().kind == FileDragKind::Drop; }));
  EXPECT_EQ(drags_.front().kind, FileDragKind::Enter);
  EXPECT_EQ(drags_.front().paths, std::vector<std::string>{}) << "unreadable before the drop";
  EXPECT_EQ(drags_.front().position.x, 50);
  EXPECT_EQ(drags_.front().position.y, 40);
  // The number of Over events isn't fixed, so everything between the first and the last is
  // checked. With three events only index 1 is; writing i + 1 avoids subtracting from an unsigned
  // size.
  for (size_t i = 1; i + 1 < drags_.size(); ++i) {
    EXPECT_EQ(drags_[i].kind, FileDragKind::Over);
  }
  EXPECT_GE(drags_.size(), 3u);
  EXPECT_EQ(drags_.back().paths, (std::vector<std::string>{first, second}));
  EXPECT_EQ(drags_.back().position.x, 60);
  EXPECT_EQ(drags_.back().position.y, 70);

  // A file drag that goes away again, out of the page.
  drags_.clear();
  // The drop ended the previous drag, so a new one has to enter first. A point at -5, -5 lies
  // outside the viewport, which must be reported as Leave.
  DispatchDrag("dragEnter", 50, 40, files);
  DispatchDrag("dragOver", -5, -5, files);
  ASSERT_TRUE(WaitFor([] { return !drags_.empty() && drags_.back().kind == FileDragKind::Leave; }));

  // Text can't be dropped, not even into a text field; the window hears nothing of it.
  drags_.clear();
  const Json text = {{"items", {{{"mimeType", "text/plain"}, {"data", "dropped text"}}}},
                     {"dragOperationsMask", 1}};
  Evaluate("document.getElementById('text').focus()");
  DispatchDrag("dragEnter", 50, 40, text);
  DispatchDrag("dragOver", 50, 40, text);
  DispatchDrag("drop", 50, 40, text);
  // Files over the frame are kept from the frame's document too.
  DispatchDrag("dragEnter", 500, 50, files);
  DispatchDrag("dragOver", 500, 50, files);
  DispatchDrag("drop", 500, 50, files);
  Settle();
  EXPECT_EQ(Evaluate("document.getElementById('text').value"), "");
  EXPECT_EQ(PageTargets().size(), pages) << "a dropped file was opened";
  // Covers both the text and the files over the frame. Only Drop is ruled out, since file drags
  // may still report that they entered or moved.
  for (const FileDragEvent& drag : drags_) EXPECT_NE(drag.kind, FileDragKind::Drop);

  EXPECT_EQ(Evaluate("window.seen"), Json::array());
  EXPECT_EQ(Evaluate("document.getElementById('frame').contentWindow.seen"), Json::array());
  // The drop handling's names are not the page's.
  EXPECT_EQ(Evaluate("[typeof window.takeDroppedFiles, "
                     "Object.getOwnPropertyNames(window).filter((n) => n.startsWith('__engine'))]"),
            Json::parse(R"(["undefined", []])"));

  // The page's own drag events, files and all, stay the page's: the window hears none.
  drags_.clear();
  // The braces keep data local to this evaluation instead of leaving a name in the page. These
  // events are made by script, unlike those from DispatchDrag.
  Evaluate(
      "{ const data = new DataTransfer(); data.items.add(new File(['x'], 'made-up.txt'));"
      "for (const type of ['dragenter', 'dragover', 'drop'])"
      "  window.dispatchEvent(new DragEvent(type, {dataTransfer: data, clientX: 5, clientY: 5})); "
      "}");
  // The page does record what reaches it, so the empty lists checked above mean that nothing
  // arrived, not that nobody was listening.
  EXPECT_EQ(Evaluate("window.seen"),
            Json::parse(R"(["window dragenter", "window dragover", "window drop"])"));
  Settle();
  EXPECT_TRUE(drags_.empty());
}

// The page closed itself: drops stay away from the empty window, and reach nobody.
TEST_F(PageEventsBrowserTest, AClearedPageTakesNoDrops) {
  ASSERT_TRUE(controller_);
  link_->clearEngineWindow();
  // While the document is being replaced an evaluation may fail; its error text doesn't match, so
  // the wait simply tries again.
  ASSERT_TRUE(WaitFor([] { return Evaluate("location.href") == "about:blank"; }));
  drags_.clear();
  // Counted after clearing, so the comparison below sees only what the drop changes.
  size_t pages = PageTargets().size();
  const Json files = {{"items", Json::array()},
                      {"files", {std::string(VALDENNE_PAGE_EVENTS_SITE)}},
                      {"dragOperationsMask", 1}};
  DispatchDrag("dragEnter", 50, 40, files);
  DispatchDrag("dragOver", 50, 40, files);
  DispatchDrag("drop", 50, 40, files);
  Settle();
  // The engine's default would open the file in a window of its own.
  EXPECT_EQ(PageTargets().size(), pages);
  EXPECT_EQ(Evaluate("location.href"), "about:blank");
  EXPECT_TRUE(drags_.empty());
}

}  // namespace
}  // namespace valdenne::host::chromium
