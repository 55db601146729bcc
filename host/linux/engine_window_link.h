#pragma once

// On Linux the engine's own browser window is the main window, so the native window
// (host/linux) and the engine's controller (host/chromium) share its life through this
// link. The window hands it to the engine as its NativeContainer; both sides fill in
// their half. Main thread only.

#include <functional>
#include <memory>

#include "host/window_system.h"

namespace valdenne::host::linux {

enum class EngineWindowEnd {
  ClosedByUser,  // the user closed the browser window, or the browser ended on its own
  EngineFailed,  // the browser died or its pipe broke
};

struct EngineWindowLink {
  // Window side: the browser window is gone; the window reports close and destruction.
  std::function<void(EngineWindowEnd)> onEngineWindowGone;
  // Engine side: end the browser (orderly, so that it saves its profile) and wait for it.
  std::function<void()> closeEngineWindow;
  // Engine side: the page closed itself; the window stays, showing nothing.
  std::function<void()> clearEngineWindow;
  // Engine side: the shell's drop handling replaces the engine's (the window's drops are
  // enabled): nothing dragged onto the page reaches it, and file drags are reported.
  std::function<void()> replaceDropHandling;
  // Window side: a file drag over the page, once the drop handling is the shell's.
  std::function<void(const FileDragEvent&)> onFileDrag;
  // Engine side: what must live as long as the window (the running browser). The window
  // releases it when it is destroyed, after closeEngineWindow.
  std::shared_ptr<void> engine;
};

}  // namespace valdenne::host::linux

namespace valdenne::host {

// Linux's container of a web view: the link to the engine window that is the shell's window.
struct NativeContainer {
  std::shared_ptr<linux::EngineWindowLink> link;
};

}  // namespace valdenne::host
