#pragma once

// Process-wide DPI awareness and dark-mode opt-in, and the light or dark window frame.

#include <windows.h>

#include "config/window_spec.h"

namespace valdenne::host::win32 {

// Once, before any window. The manifest declares no awareness, so it is set here with the
// best API the system has: per-monitor v2, then per-monitor, then system-aware. Every
// failure falls through (the process may already be aware); none is fatal.
void DeclareDpiAwareness();

// Lets classic window parts (scroll bars, menus) follow a dark theme where the system
// offers that. A no-op where the entries are missing.
void OptIntoDarkMode();

// The frame theme for a window that follows the system: the user's app theme (dark when
// "AppsUseLightTheme" is 0, else the system's own answer), light under high contrast.
config::Theme SystemFrameTheme();

// Sets the frame to `theme`. Failures leave the system's default frame.
void ApplyFrameTheme(HWND window, config::Theme theme);

}  // namespace valdenne::host::win32
