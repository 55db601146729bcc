#pragma once

// Windows' container of a web view: the child window the runtime parents its own into.

#include <windows.h>

namespace valdenne::host {

struct NativeContainer {
  HWND window = nullptr;
};

}  // namespace valdenne::host
