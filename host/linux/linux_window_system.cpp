/*
 * Presents the engine's browser window as the shell's native window and reports a missing runtime
 * on stderr and, where possible, in a dialog. A window holds no native handle: it acts through the
 * callbacks the engine puts into the shared link, and the engine reports back through the window's
 * own two. An end from either side goes through Destroy(), which closes the engine before it
 * reports destruction. The window system and its windows share one set of labels, which keeps
 * labels unique.
 */
#include "host/linux/linux_window_system.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "host/linux/child_process.h"

namespace valdenne::host::linux {
namespace {

constexpr char kDownloadPage[] = "https://developer.microsoft.com/en-us/microsoft-edge/webview2/";

// A variable that is set but empty counts as no display.
bool HasDisplay() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

// zenity shows the address as a link that opens with the user's default browser.
std::vector<std::string> DialogCommand(const std::string& text) {
  if (auto zenity = FindExecutableOnPath("zenity")) {
    std::string markup = text;
    std::string link = std::string("<a href=\"") + kDownloadPage + "\">" + kDownloadPage + "</a>";
    // `text` must contain the address: find() would otherwise return npos, and replace() throws
    // for that position. RuntimeMissingText() puts it in.
    markup.replace(markup.find(kDownloadPage), std::string(kDownloadPage).size(), link);
    return {*zenity, "--error", "--title=Error", "--no-wrap", "--text=" + markup};
  }
  if (auto kdialog = FindExecutableOnPath("kdialog")) {
    return {*kdialog, "--title", "Error", "--error", text};
  }
  if (auto xmessage = FindExecutableOnPath("xmessage")) {
    return {*xmessage, "-center", "-title", "Error", "-buttons", "OK:0", "-default", "OK", text};
  }
  return {};
}

// The lower bound is applied last, so it wins if the bounds cross: 500 with low 800 and high 600
// gives 800. A missing bound leaves its side open.
double Clamp(double value, std::optional<double> low, std::optional<double> high) {
  if (high && value > *high) value = *high;
  if (low && value < *low) value = *low;
  return value;
}

class LinuxNativeWindow final : public NativeWindow {
 public:
  LinuxNativeWindow(PollEventLoop& loop, const config::WindowSpec& spec, WindowEvents events,
                    std::shared_ptr<std::set<std::string>> labels)
      : loop_(loop),
        label_(spec.label),
        title_(spec.title),
        width_(Clamp(spec.width, spec.minWidth, spec.maxWidth)),
        height_(Clamp(spec.height, spec.minHeight, spec.maxHeight)),
        events_(std::move(events)),
        labels_(std::move(labels)),
        link_(std::make_shared<EngineWindowLink>()),
        container_{link_} {
    labels_->insert(label_);
    // These callbacks hold a bare `this`, while the engine may share the link for longer than the
    // window lives; the destructor therefore clears them.
    link_->onEngineWindowGone = [this](EngineWindowEnd end) { OnEngineWindowGone(end); };
    link_->onFileDrag = [this](const FileDragEvent& event) {
      if (events_.fileDrag) events_.fileDrag(event);
    };
  }

  ~LinuxNativeWindow() override {
    // Cleared before EndEngine(), so that closing the engine can't report into a window that is
    // being destroyed. For the same reason `events_.destroyed` is called from Destroy() and not
    // from here.
    link_->onEngineWindowGone = nullptr;
    link_->onFileDrag = nullptr;
    EndEngine();
    labels_->erase(label_);
  }

  const std::string& label() const override { return label_; }
  // The browser applies the desktop's scale itself; the shell works in logical pixels.
  double scaleFactor() const override { return 1.0; }
  Rect clientRect() const override {
    return Rect{0, 0, static_cast<std::int32_t>(std::lround(width_)),
                static_cast<std::int32_t>(std::lround(height_))};
  }

  Result<ContainerWindow> CreateWebViewContainer() override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
    if (destroyed_) return Error{"the window " + label_ + " is destroyed"};
    // The engine gets a pointer to `container_`, a member, so it is valid only while this window
    // object lives; the link inside can be shared for longer.
    return ContainerWindow{&container_, title_, clientRect(), scaleFactor()};
  }

  void DestroyWebViewContainer() override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
    if (link_->clearEngineWindow) link_->clearEngineWindow();
  }

  // The page is the engine's window: the engine swaps the drop handling inside it.
  void AttachWebView(CoreWebView2Controller&) override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
    if (link_->replaceDropHandling) link_->replaceDropHandling();
  }

  void Destroy() override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
    // Set before the engine is closed: if closing reports the window gone, OnEngineWindowGone()
    // sees the flag and stops. The label stays taken until the destructor runs, so a new window
    // can't reuse it right after Destroy().
    if (std::exchange(destroyed_, true)) return;
    EndEngine();
    if (events_.destroyed) events_.destroyed();
  }

 private:
  void EndEngine() {
    // Moved out and cleared before the call, so a nested or later EndEngine() finds nothing to
    // close. The explicit nullptr is needed because a moved-from std::function has an unspecified
    // state. The engine is released last, since closing still needs it.
    std::function<void()> close = std::move(link_->closeEngineWindow);
    link_->closeEngineWindow = nullptr;
    link_->clearEngineWindow = nullptr;
    link_->replaceDropHandling = nullptr;
    if (close) close();
    link_->engine.reset();
  }

  void OnEngineWindowGone(EngineWindowEnd end) {
    switch (end) {
      case EngineWindowEnd::ClosedByUser:
        break;
      case EngineWindowEnd::EngineFailed:
        // The browser said why on stderr already; the shell ends with a failure code
        // rather than the code of an ordinary last-window exit.
        std::fprintf(stderr, "valdenne: the window's browser is gone; ending the shell\n");
        // Quit() takes effect once the current task returns, so the window is still closed in the
        // lines below.
        loop_.Quit(1);
        break;
    }
    if (destroyed_) return;
    // The handler may call Destroy() itself; the call below then returns at once.
    if (events_.closeRequested) events_.closeRequested();
    // The browser window no longer exists, so the close can't be refused: the window
    // goes even if the host kept it.
    Destroy();
  }

  base::ThreadChecker checker_;
  PollEventLoop& loop_;
  std::string label_;
  std::string title_;
  double width_;
  double height_;
  WindowEvents events_;
  std::shared_ptr<std::set<std::string>> labels_;
  std::shared_ptr<EngineWindowLink> link_;
  const NativeContainer container_;  // what the engine is handed: the same link
  bool destroyed_ = false;
};

}  // namespace

std::string RuntimeMissingText() {
  return std::string(
             "Could not find the WebView2 Runtime.\n\nMake sure it is installed or download it "
             "from ") +
         kDownloadPage +
         "\n\nYou may have it installed on another user account, but it is not available for this "
         "one.";
}

LinuxWindowSystem::LinuxWindowSystem(EventLoop& loop, Result<std::string> runtimeVersion)
    : loop_(PollEventLoop::From(loop)), runtimeInstalled_(runtimeVersion.ok()) {
  if (!runtimeVersion) discoveryProblem_ = runtimeVersion.error().message;
}

void LinuxWindowSystem::ShowRuntimeMissingDialog() {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
  std::string text = RuntimeMissingText();
  std::fprintf(stderr, "%s\n", text.c_str());
  if (!discoveryProblem_.empty()) std::fprintf(stderr, "(%s)\n", discoveryProblem_.c_str());
  // Flushed now because the wait for the dialog below can last as long as the user likes.
  std::fflush(stderr);
  if (!HasDisplay()) return;
  std::vector<std::string> command = DialogCommand(text);
  if (command.empty()) return;
  Result<ChildProcess> dialog = ChildProcess::Spawn(command, {}, ProcessGroup::Shared);
  // No display, no dialog tool or a failed start all end quietly here: the text is on stderr
  // already.
  if (!dialog) return;
  // Until the user dismisses it, as a modal dialog would.
  while (!dialog->WaitForExit(std::chrono::hours(1))) {
  }
  dialog->Reap();
}

Result<std::unique_ptr<NativeWindow>> LinuxWindowSystem::CreateNativeWindow(
    const config::WindowSpec& spec, const config::RgbaImage& /*icon*/, WindowEvents events) {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
  // The window's constructor adds the label and its destructor removes it, so the set is only read
  // here.
  if (labels_->contains(spec.label)) {
    return Error{"a window with the label `" + spec.label + "` already exists"};
  }
  return std::unique_ptr<NativeWindow>(
      std::make_unique<LinuxNativeWindow>(loop_, spec, std::move(events), labels_));
}

}  // namespace valdenne::host::linux
