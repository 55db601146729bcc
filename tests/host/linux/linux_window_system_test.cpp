/*
 * The tests drive the Linux window system with a real poll loop but no browser. Each test that
 * needs an engine plays it through the link found in the web view container: it fills in the
 * callbacks the window calls and invokes those the window has set. Counters and recorded drags
 * then show which events reached the host and how often. The cases cover label reuse, closing from
 * either side, engine failure, file drops and the message for a missing runtime.
 */
#include "host/linux/linux_window_system.h"

#include <gtest/gtest.h>

#include "tests/host/fake_web_view_engine.h"

namespace valdenne::host::linux {
namespace {

std::unique_ptr<PollEventLoop> MakeLoop() { return std::move(PollEventLoop::Create()).value(); }

// Creating the container is what makes the link available, so a test calls this once per window
// before it acts as the engine. The shared pointer keeps the link usable after the window has
// gone.
std::shared_ptr<EngineWindowLink> LinkOf(NativeWindow& window) {
  Result<ContainerWindow> container = window.CreateWebViewContainer();
  EXPECT_TRUE(container && container->native);
  return container->native->link;
}

struct Recorded {
  int closeRequested = 0;
  int destroyed = 0;
};

// The handlers hold a reference to `recorded`, so it must outlive the window; the tests declare it
// first for that reason.
WindowEvents Recording(Recorded& recorded) {
  WindowEvents events;
  events.closeRequested = [&] { ++recorded.closeRequested; };
  events.destroyed = [&] { ++recorded.destroyed; };
  return events;
}

TEST(LinuxWindowSystemTest, RecordsTheRuntimeAndKeepsLabelsUnique) {
  auto loop = MakeLoop();
  LinuxWindowSystem missing(*loop, Error{"no browser"});
  EXPECT_FALSE(missing.webViewRuntimeInstalled());
  LinuxWindowSystem present(*loop, std::string("156.0.8078.149"));
  EXPECT_TRUE(present.webViewRuntimeInstalled());

  config::WindowSpec spec;
  spec.label = "main";
  spec.width = 1280;
  spec.height = 300;
  // The minimum beats the configured height: 300 is raised to 640, while the width of 1280 has no
  // minimum here and stays.
  spec.minHeight = 640;
  Recorded recorded;
  auto window = present.CreateNativeWindow(spec, {}, Recording(recorded));
  ASSERT_TRUE(window);
  EXPECT_EQ((*window)->clientRect().width, 1280);
  EXPECT_EQ((*window)->clientRect().height, 640);
  EXPECT_FALSE(present.CreateNativeWindow(spec, {}, {}));
  // Destroying the window object gives its label back; until then a second "main" is refused.
  window->reset();
  EXPECT_TRUE(present.CreateNativeWindow(spec, {}, {}));
}

TEST(LinuxWindowSystemTest, TheBrowserWindowClosingClosesAndDestroysTheWindow) {
  auto loop = MakeLoop();
  LinuxWindowSystem windows(*loop, std::string("156"));
  Recorded recorded;
  auto window = std::move(windows.CreateNativeWindow({}, {}, Recording(recorded))).value();
  std::shared_ptr<EngineWindowLink> link = LinkOf(*window);
  int engineClosed = 0;
  link->closeEngineWindow = [&] { ++engineClosed; };

  // The handler for the close request merely counts, yet the window is destroyed as well, so the
  // user's close does not depend on the host answering it.
  link->onEngineWindowGone(EngineWindowEnd::ClosedByUser);
  EXPECT_EQ(recorded.closeRequested, 1);
  EXPECT_EQ(recorded.destroyed, 1);
  EXPECT_EQ(engineClosed, 1);
  window->Destroy();  // the host destroying it again changes nothing
  EXPECT_EQ(recorded.destroyed, 1);
  EXPECT_EQ(engineClosed, 1);
}

TEST(LinuxWindowSystemTest, ABrokenEngineEndsTheLoopWithAFailureCode) {
  auto loop = MakeLoop();
  LinuxWindowSystem windows(*loop, std::string("156"));
  Recorded recorded;
  auto window = std::move(windows.CreateNativeWindow({}, {}, Recording(recorded))).value();
  std::shared_ptr<EngineWindowLink> link = LinkOf(*window);
  int code = loop->Run([&] {
    // The failure is reported before the ordinary Quit(0), and its code 1 must survive that later
    // call.
    link->onEngineWindowGone(EngineWindowEnd::EngineFailed);
    loop->Quit(0);  // the host's ordinary exit once the last window is gone
  });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(recorded.destroyed, 1);
}

TEST(LinuxWindowSystemTest, DestroyingTheWindowEndsTheBrowserAndReleasesIt) {
  auto loop = MakeLoop();
  LinuxWindowSystem windows(*loop, std::string("156"));
  Recorded recorded;
  auto window = std::move(windows.CreateNativeWindow({}, {}, Recording(recorded))).value();
  std::shared_ptr<EngineWindowLink> link = LinkOf(*window);
  auto engine = std::make_shared<int>(0);
  std::weak_ptr<int> watch = engine;
  // Moving the pointer leaves the link as the sole owner, so `watch` expires exactly when the
  // window releases the engine.
  link->engine = std::move(engine);
  int cleared = 0;
  link->clearEngineWindow = [&] { ++cleared; };
  // Removing the container clears the browser's window but keeps the native one; `destroyed` is
  // not raised until Destroy().
  window->DestroyWebViewContainer();
  EXPECT_EQ(cleared, 1);
  EXPECT_EQ(recorded.destroyed, 0);
  window->Destroy();
  EXPECT_EQ(recorded.destroyed, 1);
  EXPECT_TRUE(watch.expired());
}

TEST(LinuxWindowSystemTest, AttachingTheWebViewHandsDropsToTheWindow) {
  auto loop = MakeLoop();
  LinuxWindowSystem windows(*loop, std::string("156"));
  std::vector<FileDragEvent> drags;
  WindowEvents events;
  events.fileDrag = [&](const FileDragEvent& event) { drags.push_back(event); };
  auto window = std::move(windows.CreateNativeWindow({}, {}, std::move(events))).value();
  std::shared_ptr<EngineWindowLink> link = LinkOf(*window);
  int replaced = 0;
  link->replaceDropHandling = [&] { ++replaced; };
  host::testing::FakeEngineState state;
  host::testing::FakeController controller(state);
  window->AttachWebView(controller);
  EXPECT_EQ(replaced, 1);

  ASSERT_TRUE(link->onFileDrag);
  // The test acts as the browser here; kind, path and position must arrive unchanged, including
  // the space in the file name.
  link->onFileDrag({FileDragKind::Drop, {"/tmp/a b.txt"}, {12, 34}});
  ASSERT_EQ(drags.size(), 1u);
  EXPECT_EQ(drags[0].kind, FileDragKind::Drop);
  EXPECT_EQ(drags[0].paths, std::vector<std::string>{"/tmp/a b.txt"});
  EXPECT_EQ(drags[0].position.x, 12);
  EXPECT_EQ(drags[0].position.y, 34);
  window.reset();
  EXPECT_FALSE(link->onFileDrag) << "a drag after the window went must find nobody";
}

TEST(LinuxWindowSystemTest, RuntimeMissingMessageWithoutADisplayGoesToStderr) {
  auto loop = MakeLoop();
  LinuxWindowSystem windows(*loop, Error{"no usable Chromium-based browser found"});
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::testing::internal::CaptureStderr();
  // With both display variables removed there is nowhere to show a dialog, so the text goes to
  // stderr together with the error the window system was built with.
  windows.ShowRuntimeMissingDialog();
  std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(written.find(RuntimeMissingText()), std::string::npos);
  EXPECT_NE(written.find("no usable Chromium-based browser found"), std::string::npos);
  // Searching backwards from position 0 can match at the start alone, so this checks a prefix.
  EXPECT_EQ(RuntimeMissingText().rfind("Could not find the WebView2 Runtime.\n\nMake sure", 0), 0u);
}

}  // namespace
}  // namespace valdenne::host::linux
