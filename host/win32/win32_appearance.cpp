/*
 * Sets the process-wide DPI awareness and dark-mode opt-in, and picks and applies a light or dark
 * frame per window. Newer system functions are looked up at run time, and the Windows build number
 * decides which signature or DWM attribute is used. SystemFrameTheme turns the user's settings
 * into a theme and ApplyFrameTheme puts a theme on one window. Neither remembers its result, so a
 * caller that reacts to changes has to keep the last theme itself.
 */
#include "host/win32/win32_appearance.h"

#include <dwmapi.h>

#include "host/win32/win32_util.h"

namespace valdenne::host::win32 {
namespace {

// The undocumented uxtheme entries behind dark classic controls exist, by ordinal, from
// Windows 10 1809; on older builds those ordinals may be other functions.
constexpr DWORD kFirstDarkModeBuild = 17763;
// Ordinal 135 is called with a BOOL below this build and with an int mode from it on, so
// OptIntoDarkMode must pick the signature before calling.
constexpr DWORD kPreferredAppModeBuild = 18362;
constexpr DWORD kImmersiveDarkModeAttributeBuild = 18986;

// GetProcAddress takes an ordinal in place of a name.
const char* Ordinal(WORD ordinal) { return MAKEINTRESOURCEA(ordinal); }
constexpr WORD kShouldAppsUseDarkMode = 132;
constexpr WORD kAllowDarkModeForAppOrSetPreferredAppMode = 135;
constexpr WORD kRefreshImmersiveColorPolicyState = 104;
constexpr int kPreferredAppModeAllowDark = 1;

constexpr DWORD kUseImmersiveDarkModeBefore20H1 = 19;
constexpr DWORD kUseImmersiveDarkMode = 20;  // DWMWA_USE_IMMERSIVE_DARK_MODE

// A failed query counts as high contrast being off.
bool HighContrastOn() {
  HIGHCONTRASTW contrast{};
  contrast.cbSize = sizeof contrast;
  return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0) &&
         (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

// The registry value wins when it can be read: 0 means dark, any other number light. A missing
// value, or one that isn't a DWORD, falls through to the system's own answer.
bool SystemSaysDark() {
  DWORD appsUseLightTheme = 1;
  DWORD size = sizeof appsUseLightTheme;
  if (RegGetValueW(HKEY_CURRENT_USER,
                   L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &appsUseLightTheme,
                   &size) == ERROR_SUCCESS) {
    return appsUseLightTheme == 0;
  }
  if (WindowsBuildNumber() < kFirstDarkModeBuild) return false;
  using ShouldAppsUseDarkModeFn = BOOLEAN(WINAPI*)();
  auto shouldUseDark =
      LookUp<ShouldAppsUseDarkModeFn>(L"uxtheme.dll", Ordinal(kShouldAppsUseDarkMode));
  return shouldUseDark != nullptr && shouldUseDark();
}

}  // namespace

void DeclareDpiAwareness() {
  using SetContextFn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  if (auto setContext = LookUp<SetContextFn>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
    // A system can have this function without knowing the v2 context, hence the second try. Once
    // the function is found, the older APIs below are skipped even if both calls fail.
    if (!setContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) {
      setContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
    }
    return;
  }
  using SetAwarenessFn = HRESULT(WINAPI*)(int);
  constexpr int kProcessPerMonitorDpiAware = 2;
  if (auto setAwareness = LookUp<SetAwarenessFn>(L"shcore.dll", "SetProcessDpiAwareness")) {
    setAwareness(kProcessPerMonitorDpiAware);
    return;
  }
  using SetAwareFn = BOOL(WINAPI*)();
  if (auto setAware = LookUp<SetAwareFn>(L"user32.dll", "SetProcessDPIAware")) setAware();
}

void OptIntoDarkMode() {
  const DWORD build = WindowsBuildNumber();
  if (build < kFirstDarkModeBuild) return;
  FARPROC entry =
      LookUpSystemFunction(L"uxtheme.dll", Ordinal(kAllowDarkModeForAppOrSetPreferredAppMode));
  if (entry == nullptr) return;
  if (build < kPreferredAppModeBuild) {
    using AllowDarkModeForAppFn = BOOL(WINAPI*)(BOOL);
    reinterpret_cast<AllowDarkModeForAppFn>(reinterpret_cast<void*>(entry))(TRUE);
  } else {
    using SetPreferredAppModeFn = int(WINAPI*)(int);
    reinterpret_cast<SetPreferredAppModeFn>(reinterpret_cast<void*>(entry))(
        kPreferredAppModeAllowDark);
  }
  using RefreshFn = void(WINAPI*)();
  if (auto refresh =
          LookUp<RefreshFn>(L"uxtheme.dll", Ordinal(kRefreshImmersiveColorPolicyState))) {
    refresh();
  }
}

config::Theme SystemFrameTheme() {
  // High contrast overrides the app theme: with it on, the result is Light even when
  // AppsUseLightTheme is 0.
  if (HighContrastOn()) return config::Theme::Light;
  return SystemSaysDark() ? config::Theme::Dark : config::Theme::Light;
}

void ApplyFrameTheme(HWND window, config::Theme theme) {
  BOOL dark = FALSE;
  switch (theme) {
    case config::Theme::Light:
      dark = FALSE;
      break;
    case config::Theme::Dark:
      dark = TRUE;
      break;
  }
  const DWORD build = WindowsBuildNumber();
  if (build >= kFirstDarkModeBuild) {
    // The attribute's number depends on the build: 18363 gets 19, while 19041 gets 20.
    const DWORD attribute = build < kImmersiveDarkModeAttributeBuild
                                ? kUseImmersiveDarkModeBefore20H1
                                : kUseImmersiveDarkMode;
    DwmSetWindowAttribute(window, attribute, &dark, sizeof dark);
  } else {
    // This branch also runs when the build number is unknown, because WindowsBuildNumber then
    // returns 0.
    SetPropW(window, L"UseImmersiveDarkModeColors",
             reinterpret_cast<HANDLE>(static_cast<INT_PTR>(dark)));
  }
}

}  // namespace valdenne::host::win32
