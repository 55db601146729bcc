// The Chromium engine against a real browser: one browser for the page tests, then a
// second instance on the same profile, then a crash. Needs a display (see
// tests/support/display.py).

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "host/chromium/browser_session.h"
#include "host/chromium/chromium_engine.h"
#include "host/linux/child_process.h"
#include "host/web_view_environment.h"
#include "tests/host/chromium/browser_test_support.h"

namespace valdenne::host::chromium {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The suite drives the engine against a real browser and checks what reaches the host. Starts
// leaves a controller and a window link in the fixture's static members; the tests up to the one
// that closes the window share them, so they need to run in the order written. Handlers append
// messages, requests, navigations and window ends to one shared record, while WaitFor turns the
// event loop until a condition on that record holds. The DevTools connection of the session shows
// and steers what the handlers can't. The last two tests each start a browser of their own on the
// same profile.
constexpr char kBrowserArguments[] =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
    "--autoplay-policy=no-user-gesture-required";

// Live members of a process group. Zombies don't count: orphans are reaped by whatever
// runs as process 1, which in a container may never do it.
bool ProcessGroupMemberAlive(pid_t group) {
  // Entries that are not processes, and processes that end during the scan, give no line to read
  // and are skipped below.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The command name stands in parentheses and may itself hold spaces or parentheses, so the
    // last one ends it. For "412 (a) b) S 1 400" the text from close + 2 is "S 1 400": state,
    // parent, process group.
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    std::string state;
    long parent = 0, processGroup = 0;
    fields >> state >> parent >> processGroup;
    if (processGroup == group && state != "Z" && state != "X") return true;
  }
  return false;
}

// SIGKILL takes a moment to land on every member of the group.
bool ProcessGroupExists(pid_t group) {
  // At most 100 scans with 20 ms between them, so about two seconds of waiting before the group
  // counts as still there. It returns as soon as one scan finds no live member.
  for (int i = 0; i < 100; ++i) {
    if (!ProcessGroupMemberAlive(group)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The process id sets this run's window apart from those of other runs. It stays the same for the
// whole run, so the input test can find the window by the title that an earlier test's page set.
std::string WindowTitle() { return "valdenne-engine-test-" + std::to_string(::getpid()); }

// What the handlers saw, kept across tests. Messages pile up, so each step needs a name of its
// own; tests that wait for a fresh window end clear windowEnds first.
struct Observed {
  std::vector<WebMessageReceivedArgs> messages;
  std::vector<HttpRequest> requests;
  std::vector<std::string> navigations;
  int closeRequests = 0;
  std::vector<linux::EngineWindowEnd> windowEnds;
};

// gtest builds a new fixture object for each test, so what must last from one test to the next,
// the running browser above all, is static.
class ChromiumEngineBrowserTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ =
        std::filesystem::temp_directory_path() / ("valdenne-engine-" + std::to_string(::getpid()));
    // A folder left by an earlier process with the same id would bring its old profile along.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "site");
    loop_ = std::move(linux::PollEventLoop::Create()).value();
    // The loop is dereferenced here, so it has to exist first; teardown drops the two in the
    // reverse order. The callback returns nullopt whatever string it is given.
    engine_ = std::make_unique<ChromiumEngine>(
        *loop_, [](std::string_view) -> std::optional<std::string> { return std::nullopt; });
    observed_ = std::make_unique<Observed>();
  }

  // The folder goes last because the browser's profile and the served site lie in it. observed_ is
  // not reset, so a handler that runs during these steps still has a record to write to.
  static void TearDownTestSuite() {
    controller_.reset();
    link_.reset();
    server_.reset();
    engine_.reset();
    loop_.reset();
    std::filesystem::remove_all(folder_);
  }

  // Creates the environment, then a link and a controller for it, on the suite's one profile. If
  // the environment fails, the error is returned before *link is touched, so the caller's link
  // keeps what it held.
  static Result<std::unique_ptr<CoreWebView2Controller>> StartBrowser(
      std::shared_ptr<linux::EngineWindowLink>* link) {
    EnvironmentOptions options;
    options.additionalBrowserArguments = kBrowserArguments;
    options.language = "en-US";
    options.targetCompatibleBrowserVersion = kTargetCompatibleBrowserVersion;
    auto started = std::chrono::steady_clock::now();
    auto environment = engine_->CreateCoreWebView2EnvironmentWithOptions(
        std::nullopt, (folder_ / "profile").string(), options);
    if (!environment) return std::move(environment).take_error();
    // Each call overwrites this time; Starts prints it right after its own call.
    environmentTime_ = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    *link = std::make_shared<linux::EngineWindowLink>();
    (*link)->onEngineWindowGone = [](linux::EngineWindowEnd end) {
      // The callback is set before the controller is created, so an end during the start is
      // recorded too.
      observed_->windowEnds.push_back(end);
    };
    // container points at this local, so both must live until the controller call below returns.
    const NativeContainer native{*link};
    // The page reports this 800 by 600 back as its inner size, and the zoom test expects the width
    // of 800 again.
    ContainerWindow container{&native, "Engine test", Rect{0, 0, 800, 600}, 1.0};
    return (*environment)->CreateCoreWebView2Controller(container);
  }

  // The cast is unchecked: link->engine must hold a BrowserSession, or be null, which gives null.
  // The result shares ownership, so a test that keeps it has to drop it before it expects the
  // session to end.
  static std::shared_ptr<BrowserSession> Session(
      const std::shared_ptr<linux::EngineWindowLink>& link) {
    return std::static_pointer_cast<BrowserSession>(link->engine);
  }

  // Handlers run while the loop turns in here, which is how a condition on observed_ can become
  // true. Any outcome other than Done, such as running out of time, returns false.
  static bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
    return loop_->RunUntil(done, timeout) == linux::PollEventLoop::WaitOutcome::Done;
  }

  // What the browser shows: its targets' infos.
  static Json Targets() {
    // This asks the browser behind link_, not one a test started for itself. A failed call reads
    // as an empty list.
    Result<Json> targets = Session(link_)->connection().Call("Target.getTargets", Json::object());
    return targets ? (*targets)["targetInfos"] : Json::array();
  }
  static std::vector<std::string> PageTargets() {
    std::vector<std::string> pages;
    for (const Json& info : Targets()) {
      // Other kinds of target, such as a cross-site iframe, have another type and are not counted.
      if (info.value("type", "") == "page") pages.push_back(info.value("targetId", ""));
    }
    return pages;
  }

  // The JSON messages of one step, as the page posted them.
  static std::optional<Json> Message(const std::string& step) {
    // The earliest message of a step wins, so a step name used twice would return the old message.
    for (const WebMessageReceivedArgs& message : observed_->messages) {
      // With exceptions off, text that is not JSON parses to a discarded value, which is no object
      // and is passed over.
      Json parsed = Json::parse(message.message, nullptr, false);
      if (parsed.is_object() && parsed.value("step", "") == step) return parsed;
    }
    return std::nullopt;
  }

  // The URL must match exactly, percent escapes included. The pointer leads into the requests
  // vector and is void once a handler appends to it, so it must not be kept across a WaitFor.
  static const HttpRequest* Request(const std::string& method, const std::string& url) {
    for (const HttpRequest& request : observed_->requests) {
      if (request.method == method && request.url == url) return &request;
    }
    return nullptr;
  }

  static inline std::filesystem::path folder_;
  static inline std::unique_ptr<linux::PollEventLoop> loop_;
  static inline std::unique_ptr<ChromiumEngine> engine_;
  // Starts fills this; if that test fails it stays null, and the tests that share the browser stop
  // at their first assertion.
  static inline std::unique_ptr<CoreWebView2Controller> controller_;
  static inline std::shared_ptr<linux::EngineWindowLink> link_;
  static inline std::unique_ptr<Observed> observed_;
  // Held here so that the frame's server keeps running after the test that starts it, until
  // teardown.
  static inline std::optional<linux::ChildProcess> server_;
  static inline int port_ = 0;
  static inline std::chrono::milliseconds environmentTime_{0};
};

// The time measured spans both steps of StartBrowser, the environment and the controller; the
// environment's part is printed beside it.
TEST_F(ChromiumEngineBrowserTest, Starts) {
  auto started = std::chrono::steady_clock::now();
  auto controller = StartBrowser(&link_);
  ASSERT_TRUE(controller) << controller.error().message;
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  std::printf("engine start: %lld ms (environment, with the browser's version check: %lld ms)\n",
              static_cast<long long>(elapsed.count()),
              static_cast<long long>(environmentTime_.count()));
  // gtest writes this property to its XML or JSON report, if one is asked for.
  RecordProperty("engine_start_ms", static_cast<int>(elapsed.count()));
  controller_ = std::move(controller).value();

  // This handler stays in place for every later test that uses the shared controller. It captures
  // nothing and reaches the record through the static member.
  controller_->get_CoreWebView2().set_WebMessageReceivedHandler(
      [](const WebMessageReceivedArgs& args) { observed_->messages.push_back(args); });

  // The shell's settings, in the host's order, before any script or page.
  CoreWebView2Settings& settings = controller_->get_CoreWebView2().get_Settings();
  const std::map<WebViewSetting, bool> flags = {
      {WebViewSetting::IsStatusBarEnabled, false},
      {WebViewSetting::AreDefaultContextMenusEnabled, true},
      {WebViewSetting::IsZoomControlEnabled, false},
      {WebViewSetting::AreDevToolsEnabled, false},
      {WebViewSetting::IsScriptEnabled, true},
      {WebViewSetting::IsGeneralAutofillEnabled, true},
      {WebViewSetting::IsPinchZoomEnabled, false},
      {WebViewSetting::IsSwipeNavigationEnabled, false},
      {WebViewSetting::IsNonClientRegionSupportEnabled, true},
  };
  // The table gives the order, since the map would sort by enum value. A row without an entry in
  // flags is passed over.
  for (const WebViewSettingRow& row : kWebViewSettings) {
    if (auto flag = flags.find(row.setting); flag != flags.end()) {
      EXPECT_TRUE(settings.PutFlag(row.setting, flag->second)) << row.name;
    }
  }
}

TEST_F(ChromiumEngineBrowserTest, ServesScriptsRequestsAndMessagesOfPageAndCrossSiteFrame) {
  ASSERT_TRUE(controller_);
  // A cross-site frame (http on loopback inside a file page) runs in another process.
  port_ = testing_support::FreePort();
  // The frame reports by request instead of by message. The "|| null" makes a missing array show
  // up as null, where JSON.stringify would leave an undefined property out.
  std::ofstream(folder_ / "site" / "frame.html") << R"(<!doctype html><script>
    fetch('http://ipc.localhost/from-frame', {method: 'POST', headers: {'X-Key': 'good'},
      body: JSON.stringify({order: window.__order || null, webview: typeof chrome.webview})});
    </script>)";
  auto server = linux::ChildProcess::Spawn(
      {"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
       (folder_ / "site").string(), std::to_string(port_)},
      {}, linux::ProcessGroup::Own);
  ASSERT_TRUE(server) << server.error().message;
  server_ = std::move(server).value();

  std::filesystem::path page = folder_ / "page.html";
  std::ofstream(page) << "<!doctype html><title>" << WindowTitle() << R"(</title><script>
    const order = window.__order.slice();
    order.push('page');
    const leaked = Object.getOwnPropertyNames(window).filter((name) => name.startsWith('__engineChannel'));
    chrome.webview.postMessage(JSON.stringify({step: 'order', order, leaked}));
    chrome.webview.postMessage(JSON.stringify({step: 'size', width: innerWidth, height: innerHeight}));
    chrome.webview.postMessage({step: 'not text'});
    // Calls the host leaves unanswered must not block later ones.
    for (let i = 0; i < 8; i++) {
      fetch('http://ipc.localhost/dropped', {method: 'POST', headers: {'X-Key': 'bad'}, body: 'x'});
    }
    fetch('http://ipc.localhost/cmd%20one', {method: 'POST',
        headers: {'X-Key': 'good', 'Content-Type': 'application/octet-stream'},
        body: new Uint8Array([0xff, 0x00, 0x41])})
      .then((r) => r.text().then((text) => chrome.webview.postMessage(JSON.stringify(
          {step: 'answer', status: r.status, text, kind: r.headers.get('X-Kind')}))))
      .catch((e) => chrome.webview.postMessage(JSON.stringify({step: 'answer', error: String(e)})));
    // A body of the largest size the engine hands over (1 MiB), most of it not UTF-8,
    // arrives whole too.
    const large = new Uint8Array(1024 * 1024).map((_, i) => (i * 7) % 256);
    fetch('http://ipc.localhost/large', {method: 'POST',
        headers: {'X-Key': 'good', 'Content-Type': 'application/octet-stream'}, body: large})
      .then((r) => r.text().then((text) => chrome.webview.postMessage(JSON.stringify(
          {step: 'large', text}))));
    </script><iframe src="http://127.0.0.1:)"
                      << port_ << R"(/frame.html"></iframe>)";
  const std::string pageUrl = "file://" + page.string();

  CoreWebView2& webView = controller_->get_CoreWebView2();
  // The second script needs the array the first one creates. Run the other way round, its push
  // would throw and the page would report first and page, without second.
  ASSERT_TRUE(webView.AddScriptToExecuteOnDocumentCreated("window.__order = ['first'];"));
  ASSERT_TRUE(webView.AddScriptToExecuteOnDocumentCreated("window.__order.push('second');"));
  ASSERT_TRUE(webView.AddWebResourceRequestedFilter("http://ipc.localhost/*"));
  webView.set_WebResourceRequestedHandler([](WebResourceRequestedArgs& args) {
    // A failed ASSERT leaves this handler, not the test around it, though the failure still counts
    // against the test.
    ASSERT_TRUE(args.request) << args.request.error().message;
    const HttpRequest& request = *args.request;
    // Recorded before the key check, so unanswered requests are in the record as well.
    observed_->requests.push_back(request);
    const HttpHeader* key = FindHeader(request.headers, "X-Key");
    // The check is for POST alone: a preflight names X-Key among the headers to come but does not
    // carry its value, and without an answer to it the real request would never be sent.
    if (request.method == "POST" && (!key || key->value != "good")) return;  // dropped
    HttpResponse response;
    // The page's origin differs from ipc.localhost, so the browser needs the first header to let
    // script read the answer, the second to allow X-Key in the preflight, and the third to let
    // script see X-Kind.
    response.headers = {{"Access-Control-Allow-Origin", "*"},
                        {"Access-Control-Allow-Headers", "*"},
                        {"Access-Control-Expose-Headers", "X-Kind"}};
    if (request.method == "POST") {
      response.headers.push_back({"X-Kind", "ok"});
      response.headers.push_back({"Content-Type", "text/plain"});
      response.body = "answer to " + std::to_string(request.body.size()) + " bytes";
    }
    // Answered later, from the loop, as commands that finish elsewhere do.
    auto deferral = std::shared_ptr<WebResourceDeferral>(std::move(args.deferral));
    // The task runs after this handler has returned, so it holds the response by copy and the
    // deferral through a shared pointer, which also lets the lambda be copied.
    loop_->PostDelayedToMain(10ms, [deferral, response] { deferral->Complete(response); });
  });
  webView.set_NavigationStartingHandler(
      [](NavigationStartingArgs& args) { observed_->navigations.push_back(args.uri); });
  // Everything is in place; the python server may still be binding its port.
  ASSERT_TRUE(testing_support::WaitUntilListening(port_));
  ASSERT_TRUE(webView.Navigate(pageUrl));

  // Five results from two processes arrive in no fixed order, so the wait is for all of them. The
  // eight dropped requests never report and are not waited for.
  ASSERT_TRUE(WaitFor([] {
    return Message("order") && Message("answer") && Message("size") && Message("large") &&
           Request("POST", "http://ipc.localhost/from-frame") != nullptr;
  })) << observed_->messages.size()
      << " messages, " << observed_->requests.size() << " requests";

  // One entry: the load of the iframe is not reported to this handler.
  EXPECT_EQ(observed_->navigations, std::vector<std::string>{pageUrl});
  // The client area, not the outer window, has the container's size.
  EXPECT_EQ(Message("size")->value("width", 0), 800);
  EXPECT_EQ(Message("size")->value("height", 0), 600);

  // The host's scripts run in order, before the page's; the engine's channel is hidden.
  Json order = *Message("order");
  EXPECT_EQ(order["order"], Json::array({"first", "second", "page"}));
  EXPECT_EQ(order["leaked"], Json::array());
  for (const WebMessageReceivedArgs& message : observed_->messages) {
    EXPECT_EQ(message.source, pageUrl);
    // The page posted the object before it sent the requests, so with their answers in, it would
    // have arrived by now.
    EXPECT_EQ(message.message.find("not text"), std::string::npos);
  }

  // Preflight and request are both intercepted; the body arrives byte for byte.
  Json answer = *Message("answer");
  EXPECT_EQ(answer.value("status", 0), 200) << answer.dump();
  // Three bytes were sent: 0xff, 0x00 and 0x41.
  EXPECT_EQ(answer.value("text", ""), "answer to 3 bytes");
  EXPECT_EQ(answer.value("kind", ""), "ok");
  const HttpRequest* post = Request("POST", "http://ipc.localhost/cmd%20one");
  ASSERT_NE(post, nullptr);
  // The length is given because of the zero byte; without it the string would end after 0xff.
  EXPECT_EQ(post->body, std::string("\xff\x00\x41", 3));
  const HttpHeader* origin = FindHeader(post->headers, "Origin");
  ASSERT_NE(origin, nullptr);
  // A file page has an opaque origin, which browsers send as the text "null".
  EXPECT_EQ(origin->value, "null");
  // X-Key and the octet-stream content type make this more than a simple request, so the browser
  // asks with OPTIONS first.
  EXPECT_NE(Request("OPTIONS", "http://ipc.localhost/cmd%20one"), nullptr);
  const HttpRequest* large = Request("POST", "http://ipc.localhost/large");
  ASSERT_NE(large, nullptr);
  std::string expected(kRequestBodyLimit, '\0');
  // The same formula as in the page: byte 100, for instance, is 700 % 256 = 188.
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>((i * 7) % 256);
  // Compared inside EXPECT_TRUE so that a failure prints the size and not two bodies of a
  // megabyte.
  EXPECT_TRUE(large->body == expected) << large->body.size() << " bytes";
  EXPECT_EQ(Message("large")->value("text", ""), "answer to 1048576 bytes");

  // The cross-site frame got the scripts and reached the shell's scheme too.
  const HttpRequest* fromFrame = Request("POST", "http://ipc.localhost/from-frame");
  Json frameReport = Json::parse(fromFrame->body, nullptr, false);
  // The frame adds no entry of its own, so unlike the page's list this one ends at second.
  EXPECT_EQ(frameReport["order"], Json::array({"first", "second"})) << fromFrame->body;
  EXPECT_EQ(frameReport.value("webview", ""), "object");
  const HttpHeader* frameOrigin = FindHeader(fromFrame->headers, "Origin");
  ASSERT_NE(frameOrigin, nullptr);
  EXPECT_EQ(frameOrigin->value, "http://127.0.0.1:" + std::to_string(port_));
}

// An answer the browser won't carry (here a header name with a space) must not leave the
// request to go on: it becomes a body-less 500 with the answer's access-control headers,
// and when even that is refused the request stays held.
TEST_F(ChromiumEngineBrowserTest, AnswersTheBrowserRefusesEndAsAServerErrorOrHeld) {
  ASSERT_TRUE(controller_);
  std::filesystem::path page = folder_ / "refused.html";
  // The same title as the first page: later tests find the window by it.
  std::ofstream(page) << "<!doctype html><title>" << WindowTitle() << R"(</title><script>
    const report = (step, outcome) => chrome.webview.postMessage(JSON.stringify({step, ...outcome}));
    for (const name of ['refused-once', 'refused-always']) {
      const call = fetch('http://ipc.localhost/' + name, {method: 'POST', body: 'x'})
        .then((r) => r.text().then((text) => ({status: r.status, text,
                                              kind: r.headers.get('X-Kind')})))
        .catch((e) => ({error: String(e)}));
      const pending = new Promise((resolve) => setTimeout(() => resolve({pending: true}), 3000));
      Promise.race([call, pending]).then((outcome) => report(name, outcome));
    }
    </script>)";
  CoreWebView2& webView = controller_->get_CoreWebView2();
  // This replaces the handler of the test before. The filter added there still covers these URLs,
  // so none is added here.
  webView.set_WebResourceRequestedHandler([](WebResourceRequestedArgs& args) {
    ASSERT_TRUE(args.request) << args.request.error().message;
    HttpResponse response;
    // For refused-always the allowed origin itself holds a line break, and since the 500 keeps
    // that header it is refused in turn. For refused-once just the header name with spaces is bad,
    // and the 500 leaves that one out.
    const bool always = args.request->url.ends_with("/refused-always");
    // Kept on the 500 that replaces a refused answer: a value the browser refuses there too.
    response.headers = {{"Access-Control-Allow-Origin", always ? "*\r\nX-Split: 1" : "*"},
                        {"Access-Control-Expose-Headers", "X-Kind"},
                        {"X-Kind", "ok"},
                        {"Not A Header", "refused"}};
    response.body = "the answer";
    args.deferral->Complete(response);
  });
  ASSERT_TRUE(webView.Navigate("file://" + page.string()));
  // The held request is reported by the page's own timer after 3000 ms, so this wait takes at
  // least that long.
  ASSERT_TRUE(WaitFor([] { return Message("refused-once") && Message("refused-always"); }))
      << observed_->messages.size() << " messages";

  Json once = *Message("refused-once");
  // Script can read this status because the allowed origin was kept; without it fetch would reject
  // and the outcome would hold an error instead.
  EXPECT_EQ(once.value("status", 0), 500) << once.dump();
  // The default differs from the expected empty text, so a missing field fails too.
  EXPECT_EQ(once.value("text", "?"), "");
  EXPECT_TRUE(once["kind"].is_null()) << "only the access-control headers are kept";
  EXPECT_EQ(Message("refused-always")->value("pending", false), true)
      << Message("refused-always")->dump();
}

TEST_F(ChromiumEngineBrowserTest, RunsScriptsAndRefusesASelfCloseChromiumWouldRefuse) {
  ASSERT_TRUE(controller_);
  CoreWebView2& webView = controller_->get_CoreWebView2();
  webView.set_WindowCloseRequestedHandler([] { ++observed_->closeRequests; });
  // The page left loaded by the test before runs this, hence the file: protocol expected below.
  webView.ExecuteScript(
      "chrome.webview.postMessage(JSON.stringify({step: 'executed', where: location.protocol}))");
  ASSERT_TRUE(WaitFor([] { return Message("executed").has_value(); }));
  EXPECT_EQ(Message("executed")->value("where", ""), "file:");

  // A history of more than one entry: script may not close the window (a page whose
  // history holds one entry is the browser suite's). The message after the close comes
  // on the same channel, behind it.
  webView.ExecuteScript(
      "history.pushState(null, '', '#more'); window.close(); "
      "chrome.webview.postMessage(JSON.stringify({step: 'closed'}))");
  ASSERT_TRUE(WaitFor([] { return Message("closed").has_value(); }));
  EXPECT_EQ(observed_->closeRequests, 0);
}

// Real key and wheel input through the X server, as a user would type it.
TEST_F(ChromiumEngineBrowserTest, ZoomAndDeveloperToolsInputDoesNothing) {
  ASSERT_TRUE(controller_);
  std::optional<std::string> xdotool = linux::FindExecutableOnPath("xdotool");
  if (!xdotool) GTEST_SKIP() << "xdotool is not installed";
  // The app window carries the page's title, which names this test run.
  auto xdo = [&](const std::string& arguments) {
    // The anchors make the title match whole, and --sync waits for the window to appear. %1 in the
    // arguments stands for the first window found. The result is 0 when xdotool succeeds.
    std::string command = *xdotool + " search --sync --onlyvisible --name '^" + WindowTitle() +
                          "$' windowfocus --sync " + arguments + " >/dev/null 2>&1";
    return std::system(command.c_str());
  };
  ASSERT_EQ(xdo("key --window %1 ctrl+plus ctrl+equal ctrl+minus"), 0);
  // Button 4 is a wheel step up. Ctrl is pressed and released in the same command, so both steps
  // arrive with it held.
  ASSERT_EQ(xdo("keydown --window %1 ctrl click --window %1 4 click --window %1 4 keyup --window "
                "%1 ctrl"),
            0);
  ASSERT_EQ(xdo("key --window %1 F12 ctrl+shift+i ctrl+shift+j"), 0);
  // No event tells that input had no effect, so the browser gets a second to act on it before the
  // page is asked.
  std::this_thread::sleep_for(1s);

  controller_->get_CoreWebView2().ExecuteScript(
      "chrome.webview.postMessage(JSON.stringify({step: 'zoom', ratio: devicePixelRatio, width: "
      "innerWidth}))");
  ASSERT_TRUE(WaitFor([] { return Message("zoom").has_value(); }));
  // Zoom would change both values: at 110% the ratio would be 1.1 and the width about 727.
  EXPECT_EQ(Message("zoom")->value("ratio", 0.0), 1.0);
  EXPECT_EQ(Message("zoom")->value("width", 0), 800);
  for (const Json& info : Targets()) {
    // rfind with position 0 matches at the start alone, so this tests for a prefix.
    EXPECT_EQ(info.value("url", "").rfind("devtools://", 0), std::string::npos) << info.dump();
  }
}

// The page closed itself and the host removed its web view: the window stays, empty,
// with no way back to the page.
TEST_F(ChromiumEngineBrowserTest, ClearingThePageLeavesAnEmptyWindow) {
  ASSERT_TRUE(controller_);
  // Calling an empty std::function throws, so its presence is asserted first.
  ASSERT_TRUE(link_->clearEngineWindow);
  link_->clearEngineWindow();
  DevToolsConnection& connection = Session(link_)->connection();
  ASSERT_EQ(PageTargets().size(), 1u);
  Result<Json> attached =
      connection.Call("Target.attachToTarget", {{"targetId", PageTargets()[0]}, {"flatten", true}});
  ASSERT_TRUE(attached);
  std::string session = attached->value("sessionId", "");
  Json history;
  // The blank page may still be loading, so the history is asked for again until it fits. A single
  // entry means there is nothing to go back to; the size is tested before entry 0 is read.
  ASSERT_TRUE(WaitFor(
      [&] {
        Result<Json> answer = connection.Call("Page.getNavigationHistory", Json::object(), session);
        if (!answer) return false;
        history = (*answer)["entries"];
        return history.size() == 1 && history[0].value("url", "") == "about:blank";
      },
      10s))
      << history.dump();
  connection.Send("Target.detachFromTarget", {{"sessionId", session}});
}

TEST_F(ChromiumEngineBrowserTest, ASecondShellOnTheSameProfileFailsClearly) {
  ASSERT_TRUE(controller_);
  auto started = std::chrono::steady_clock::now();
  // A link of its own leaves link_ on the first browser, which PageTargets reads below and the
  // next test closes.
  std::shared_ptr<linux::EngineWindowLink> link;
  auto second = StartBrowser(&link);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().message.find("another instance"), std::string::npos)
      << second.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  // The first browser opened no window for it.
  ASSERT_TRUE(WaitFor([] { return PageTargets().size() == 1; }, 5s));
}

TEST_F(ChromiumEngineBrowserTest, ClosingTheWindowEndsTheBrowserAndItsProcesses) {
  ASSERT_TRUE(controller_);
  std::shared_ptr<BrowserSession> session = Session(link_);
  // Read while the session is at hand, since the check for leftover processes comes after it is
  // gone. The same number serves there as the process group's id.
  pid_t browser = session->browserPid();
  ASSERT_GT(browser, 0);
  // As if the user closed the browser window.
  ASSERT_EQ(PageTargets().size(), 1u);
  session->connection().Send("Target.closeTarget", {{"targetId", PageTargets()[0]}});
  // Drops this test's share, so that it doesn't keep the session alive past link_->engine.reset()
  // below.
  session.reset();
  ASSERT_TRUE(WaitFor([] { return !observed_->windowEnds.empty(); }));
  EXPECT_EQ(observed_->windowEnds.front(), linux::EngineWindowEnd::ClosedByUser);

  // The native window's destruction: an orderly close, then nothing left behind.
  std::function<void()> close = link_->closeEngineWindow;
  ASSERT_TRUE(close);
  close();
  link_->engine.reset();
  EXPECT_FALSE(ProcessGroupExists(browser));
  controller_.reset();
  // Closing removes the processes but not the user's data: Default is the folder where Chromium
  // keeps the first profile.
  EXPECT_TRUE(std::filesystem::exists(folder_ / "profile" / "Default"));
}

TEST_F(ChromiumEngineBrowserTest, ACrashedBrowserIsReportedAsAnEngineFailure) {
  // The end recorded by the test before would otherwise satisfy the wait at once.
  observed_->windowEnds.clear();
  std::shared_ptr<linux::EngineWindowLink> link;
  auto controller = StartBrowser(&link);
  ASSERT_TRUE(controller) << controller.error().message;
  pid_t browser = Session(link)->browserPid();
  // Capture has to begin before the kill, because the message is written while the loop deals with
  // the death.
  testing::internal::CaptureStderr();
  ::kill(browser, SIGKILL);
  bool reported = WaitFor([] { return !observed_->windowEnds.empty(); }, 10s);
  // Fetched before the assertion, which could leave the test with stderr still captured.
  std::string written = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(reported);
  EXPECT_EQ(observed_->windowEnds.front(), linux::EngineWindowEnd::EngineFailed);
  EXPECT_NE(written.find("the browser ended unexpectedly"), std::string::npos) << written;
  link->closeEngineWindow();
  link->engine.reset();
  // The arrow goes through the Result, so this empties the controller pointer inside it.
  controller->reset();
  EXPECT_FALSE(ProcessGroupExists(browser));
}

// With the host listening, a renderer's death and the browser's are reported, not ended:
// the renderer's with Chromium's reason, the browser's once as each of WebView2's events,
// after its processes and its temporary folder are gone.
TEST_F(ChromiumEngineBrowserTest, ProcessDeathsReachTheHost) {
  observed_->windowEnds.clear();
  EnvironmentOptions options;
  options.additionalBrowserArguments = kBrowserArguments;
  // Made here and not through StartBrowser, because the exit handler has to be set on the
  // environment itself.
  auto environment = engine_->CreateCoreWebView2EnvironmentWithOptions(
      std::nullopt, (folder_ / "profile").string(), options);
  ASSERT_TRUE(environment) << environment.error().message;
  int browserExits = 0;
  (*environment)->set_BrowserProcessExitedHandler([&browserExits] { ++browserExits; });
  auto link = std::make_shared<linux::EngineWindowLink>();
  link->onEngineWindowGone = [](linux::EngineWindowEnd end) {
    observed_->windowEnds.push_back(end);
  };
  const NativeContainer native{link};
  auto controller = (*environment)
                        ->CreateCoreWebView2Controller(
                            ContainerWindow{&native, "Engine test", Rect{0, 0, 800, 600}, 1.0});
  ASSERT_TRUE(controller) << controller.error().message;
  CoreWebView2& webView = (*controller)->get_CoreWebView2();
  std::vector<ProcessFailedArgs> failures;
  // With this handler and the exit handler set, the browser's death leaves windowEnds empty; in
  // the test before, which sets neither, it is recorded as EngineFailed.
  webView.set_ProcessFailedHandler(
      [&failures](const ProcessFailedArgs& args) { failures.push_back(args); });
  std::filesystem::path page = folder_ / "crashing.html";
  std::ofstream(page) << "<!doctype html><title>" << WindowTitle()
                      << "</title><script>chrome.webview.postMessage('up')</script>";
  int loads = 0;
  // The page posts once per load, so the count is 1 after Navigate and 2 after Reload.
  webView.set_WebMessageReceivedHandler([&loads](const WebMessageReceivedArgs&) { ++loads; });
  ASSERT_TRUE(webView.Navigate("file://" + page.string()));
  ASSERT_TRUE(WaitFor([&] { return loads == 1; }));
  EXPECT_EQ(webView.get_Source(), "file://" + page.string());

  std::shared_ptr<BrowserSession> session = Session(link);
  DevToolsConnection& connection = session->connection();
  std::string pageTarget;
  // Targets() would ask through link_, whose browser is closed by now, so the list comes from this
  // session's connection.
  Result<Json> targets = connection.Call("Target.getTargets", Json::object());
  ASSERT_TRUE(targets);
  for (const Json& info : (*targets)["targetInfos"]) {
    if (info.value("type", "") == "page" && info.value("url", "") == "file://" + page.string()) {
      pageTarget = info.value("targetId", "");
    }
  }
  Result<Json> attached =
      connection.Call("Target.attachToTarget", {{"targetId", pageTarget}, {"flatten", true}});
  ASSERT_TRUE(attached) << attached.error().message;
  // Sent without waiting for an answer, as the renderer that would give it is the one that dies.
  connection.Send("Page.crash", Json::object(), attached->value("sessionId", ""));
  ASSERT_TRUE(WaitFor([&] { return !failures.empty(); }));
  EXPECT_EQ(failures[0].kind, ProcessFailedKind::RenderProcessExited);
  EXPECT_EQ(failures[0].reason, ProcessFailedReason::Crashed);
  ASSERT_TRUE(webView.Reload());
  ASSERT_TRUE(WaitFor([&] { return loads == 2; })) << "the page is back";

  std::error_code error;
  // SingletonSocket is a link to a socket in the browser's temporary folder, so the target's
  // parent is that folder. It has to be read while the browser runs, to be looked for after its
  // death.
  const std::filesystem::path temporary =
      std::filesystem::read_symlink(folder_ / "profile" / "SingletonSocket", error).parent_path();
  ASSERT_FALSE(error) << error.message();
  const pid_t browser = session->browserPid();
  session.reset();
  ::kill(browser, SIGKILL);
  ASSERT_TRUE(WaitFor([&] { return browserExits > 0; }, 10s));
  // One failure for the renderer and one for the browser; the assertion also guards the index
  // below.
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[1].kind, ProcessFailedKind::BrowserProcessExited);
  EXPECT_EQ(failures[1].reason, ProcessFailedReason::Terminated);
  // The shell's convention for death by signal: 128 + 9 = 137.
  EXPECT_EQ(failures[1].exitCode, 128 + SIGKILL);
  EXPECT_EQ(browserExits, 1);
  EXPECT_TRUE(observed_->windowEnds.empty()) << "the window waits for the host";
  EXPECT_FALSE(ProcessGroupExists(browser));
  EXPECT_FALSE(std::filesystem::exists(temporary)) << temporary;
  link->closeEngineWindow();
  link->engine.reset();
  controller->reset();
}

}  // namespace
}  // namespace valdenne::host::chromium
