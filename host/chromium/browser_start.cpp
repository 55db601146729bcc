// Starting the browser: launched with an app window, its page attached to and set up,
// the window sized to the container.

#include <sys/socket.h>
#include <sys/wait.h>

#include <cmath>
#include <cstring>
#include <utility>

#include "host/chromium/browser_session.h"

namespace valdenne::host::chromium {

using std::chrono::milliseconds;
using std::chrono::seconds;

Result<std::shared_ptr<BrowserSession>> BrowserSession::Start(PollEventLoop& loop,
                                                              const LaunchPlan& plan,
                                                              const ContainerWindow& container) {
  // Two socket pairs stand in for the pipe: descriptor 3 carries commands to the
  // browser, 4 its replies. Sockets let the shell write with MSG_NOSIGNAL, so a dead
  // browser is an error value, not a SIGPIPE.
  int commands[2];
  int replies[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commands) != 0 ||
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, replies) != 0) {
    return Error{std::string("can't create the browser pipe: ") + std::strerror(errno)};
  }
  UniqueFd toBrowser(commands[0]), browserCommands(commands[1]);
  UniqueFd fromBrowser(replies[0]), browserReplies(replies[1]);

  double scale = container.scaleFactor > 0 ? container.scaleFactor : 1.0;
  long width = std::lround(container.bounds.width / scale);
  long height = std::lround(container.bounds.height / scale);
  std::vector<std::string> argv = {plan.executable};
  argv.insert(argv.end(), plan.arguments.begin(), plan.arguments.end());
  const bool replacesBrowser = plan.window && std::exchange(plan.window->browserDied, false);
  const std::optional<WindowPlace> place =
      replacesBrowser ? plan.window->place : std::optional<WindowPlace>();
  if (place) {
    argv.push_back("--window-position=" + std::to_string(place->left) + "," +
                   std::to_string(place->top));
    width = place->width;
    height = place->height;
  }
  argv.push_back("--window-size=" + std::to_string(width) + "," + std::to_string(height));
  argv.push_back(std::string("--app=") + kBlankApp);

  Result<ChildProcess> process = ChildProcess::Spawn(
      argv, {{browserCommands.get(), 3}, {browserReplies.get(), 4}}, ProcessGroup::Own);
  if (!process) return std::move(process).take_error();
  browserCommands.Reset();
  browserReplies.Reset();

  std::shared_ptr<BrowserSession> session(
      new BrowserSession(loop, std::move(process).value(), plan.userDataFolder, plan.window));
  session->replacesBrowser_ = replacesBrowser;
  auto failed = [&](const Error& error) {
    Error failure{session->StartFailure(error)};
    // The user closed the window of the browser that replaces a dead one: the window's
    // end, as if the browser had come up first.
    if (session->closedWhileStarting_ && container.native != nullptr && container.native->link &&
        container.native->link->onEngineWindowGone) {
      container.native->link->onEngineWindowGone(EngineWindowEnd::ClosedByUser);
    }
    return failure;
  };
  if (Result<void> connected = session->Connect(std::move(toBrowser), std::move(fromBrowser));
      !connected) {
    return failed(connected.error());
  }
  if (Result<void> attached = session->AttachPage(); !attached) return failed(attached.error());
  if (Result<void> sized = place ? session->PlaceWindow(*place) : session->SizeWindow(container);
      !sized) {
    return failed(sized.error());
  }
  if (Result<void> settled = session->SettleSetup(); !settled) return failed(settled.error());
  session->started_ = true;
  session->WatchWindowPlace();
  return session;
}

std::string BrowserSession::StartFailure(const Error& error) {
  std::string message = "the browser did not start: " + error.message;
  // A browser that hands over to another instance closes its pipe a little before it
  // ends; one that still holds its pipe is stuck and isn't waited for.
  const bool pipeClosed = connection_ && connection_->closed();
  if (process_ && process_->WaitForExit(pipeClosed ? seconds(5) : milliseconds(0))) {
    std::optional<int> status = process_->Reap();
    process_.reset();
    if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0 && replacesBrowser_) {
      // This profile's browser was this shell's until it died: the new one ended in order
      // because its window was closed.
      closedWhileStarting_ = true;
      message = "the browser's window was closed while it started";
    } else if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) {
      // Chromium hands its command line to a browser already running on the same
      // profile and ends at once.
      message =
          "the browser ended at once without opening a window; another instance is "
          "probably using the user-data folder " +
          userDataFolder_ + " (one folder serves one shell at a time)";
    } else if (status) {
      message += " (the browser ended with " + linux::DescribeWaitStatus(*status) + ")";
    }
  }
  // Nothing of the user's is in a browser that failed to start, and one that didn't
  // answer in time wouldn't close in order either: it is ended at once.
  if (process_) {
    process_->KillAndReap();
    process_.reset();
  }
  Shutdown();
  return message;
}

Result<void> BrowserSession::AttachPage() {
  // The app window's page may be announced just after the browser first answers.
  auto findPage = [this]() -> Result<bool> {
    Result<Json> targets = connection_->Call("Target.getTargets", Json::object());
    if (!targets) return std::move(targets).take_error();
    for (const Json& info : targets->value("targetInfos", Json::array())) {
      if (info.value("type", "") == "page" && info.value("url", "").rfind(kBlankApp, 0) == 0) {
        pageTargetId_ = info.value("targetId", "");
        return true;
      }
    }
    return false;
  };
  auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (true) {
    Result<bool> found = findPage();
    if (!found) return std::move(found).take_error();
    if (*found) break;
    if (std::chrono::steady_clock::now() > deadline)
      return Error{"the browser opened no app window"};
    bool tick = false;
    loop_.PostDelayedToMain(milliseconds(50), [&tick] { tick = true; });
    if (Result<void> waited = connection_->WaitFor([&] { return tick; }, seconds(5), "start-up");
        !waited) {
      return waited;
    }
  }

  Result<Json> attached =
      connection_->Call("Target.attachToTarget", {{"targetId", pageTargetId_}, {"flatten", true}});
  if (!attached) return std::move(attached).take_error();
  pageSessionId_ = attached->value("sessionId", "");
  sessions_[pageSessionId_] = Session{SessionKind::Page, pageTargetId_, {}};

  const std::string& s = pageSessionId_;
  // Page.enable first: scripts registered before it never run. The browser handles a
  // session's commands in the order they are sent.
  SendSetup("Page.enable", Json::object(), s);
  SendSetup("Runtime.enable", Json::object(), s);
  SendSetup("Runtime.addBinding", {{"name", channel_.binding()}}, s);
  Result<Json> tree = connection_->Call("Page.getFrameTree", Json::object(), s);
  if (!tree) return std::move(tree).take_error();
  const Json& frame = (*tree)["frameTree"]["frame"];
  mainFrameId_ = frame.value("id", "");
  ourFrames_.insert(mainFrameId_);
  frameUrls_[mainFrameId_] = FrameUrl(frame);

  RegisterScripts(s, Sending::AsSetup);
  // Cross-site frames run in other processes, each its own target: attach to them
  // paused, set them up like the page, then let them run.
  SendSetup("Target.setAutoAttach",
            {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}, s);
  // The windows the page opens belong to no page session: the browser's own auto-attach
  // holds them at start, for the body guard (their document requests are paused too).
  SendSetup("Target.setAutoAttach",
            {{"autoAttach", true},
             {"waitForDebuggerOnStart", true},
             {"flatten", true},
             {"filter", Json::array({{{"type", "page"}}})}},
            {});
  // From here every document request is paused: the top-level ones are navigations
  // the host decides on.
  return SendFetchPatterns();
}

Result<void> BrowserSession::PlaceWindow(const WindowPlace& place) {
  Result<Json> window =
      connection_->Call("Browser.getWindowForTarget", {{"targetId", pageTargetId_}});
  if (!window) return std::move(window).take_error();
  const long windowId = window->value("windowId", 0L);
  // The launch switches are a request a window manager may change; the bounds are set.
  Result<Json> set = connection_->Call("Browser.setWindowBounds", {{"windowId", windowId},
                                                                   {"bounds",
                                                                    {{"left", place.left},
                                                                     {"top", place.top},
                                                                     {"width", place.width},
                                                                     {"height", place.height}}}});
  if (!set) return std::move(set).take_error();
  if (place.state == "normal") return {};
  // The old window was maximised (or the like): the new one is too, over the same bounds.
  Result<Json> state =
      connection_->Call("Browser.setWindowBounds",
                        {{"windowId", windowId}, {"bounds", {{"windowState", place.state}}}});
  if (!state) return std::move(state).take_error();
  return {};
}

Result<void> BrowserSession::SizeWindow(const ContainerWindow& container) {
  double scale = container.scaleFactor > 0 ? container.scaleFactor : 1.0;
  long wantWidth = std::lround(container.bounds.width / scale);
  long wantHeight = std::lround(container.bounds.height / scale);
  Result<Json> window =
      connection_->Call("Browser.getWindowForTarget", {{"targetId", pageTargetId_}});
  if (!window) return std::move(window).take_error();
  long windowId = window->value("windowId", 0L);

  auto measure = [this]() -> Result<std::pair<long, long>> {
    Result<Json> inner = connection_->Call(
        "Runtime.evaluate",
        {{"expression", "[window.innerWidth, window.innerHeight]"}, {"returnByValue", true}},
        pageSessionId_);
    if (!inner) return std::move(inner).take_error();
    const Json& value = (*inner)["result"]["value"];
    if (!value.is_array() || value.size() != 2) return Error{"can't measure the window"};
    return std::pair<long, long>(value[0].get<long>(), value[1].get<long>());
  };
  auto pause = [this](milliseconds wait) -> Result<void> {
    bool tick = false;
    loop_.PostDelayedToMain(wait, [&tick] { tick = true; });
    return connection_->WaitFor([&] { return tick; }, seconds(5), "sizing the window");
  };

  // The size given at launch is the outer size; the frame's share is only known once
  // the window is laid out.
  for (int attempt = 0; attempt < 40; ++attempt) {
    Result<std::pair<long, long>> inner = measure();
    if (!inner) return std::move(inner).take_error();
    auto [innerWidth, innerHeight] = *inner;
    if (innerWidth == wantWidth && innerHeight == wantHeight) return {};
    if (innerWidth > 0 && innerHeight > 0 && attempt % 10 == 0) {
      Result<Json> bounds = connection_->Call("Browser.getWindowBounds", {{"windowId", windowId}});
      if (!bounds) return std::move(bounds).take_error();
      long outerWidth = (*bounds)["bounds"].value("width", wantWidth);
      long outerHeight = (*bounds)["bounds"].value("height", wantHeight);
      Json newBounds = {{"width", outerWidth + wantWidth - innerWidth},
                        {"height", outerHeight + wantHeight - innerHeight}};
      Result<Json> set = connection_->Call("Browser.setWindowBounds",
                                           {{"windowId", windowId}, {"bounds", newBounds}});
      if (!set) return std::move(set).take_error();
    }
    if (Result<void> paused = pause(milliseconds(25)); !paused) return paused;
  }
  // A window manager may refuse the size; the window is still usable.
  return {};
}

}  // namespace valdenne::host::chromium
