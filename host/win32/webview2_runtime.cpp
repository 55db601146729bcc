/*
 * Looks for an installed WebView2 runtime and reports its version as UTF-8 text, or an error when
 * none turns up. The loader DLL is asked first, and the registry is read only if that gives no
 * usable version. Both routes pass their answer through the same version check. The engine's
 * version query returns this lookup directly, while its environment creation uses it just to word
 * the error it returns. A separate dialog tells the user that the runtime is missing and opens the
 * download page on a click.
 */
#include "host/win32/webview2_runtime.h"

#include <windows.h>
// Must follow windows.h.
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <array>

#include "host/win32/win32_util.h"

namespace valdenne::host::win32 {
namespace {

// The Evergreen runtime's client key, as Microsoft documents it for detecting WebView2.
constexpr wchar_t kClientKey[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t kClientKeyWow64[] =
    L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\"
    L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// Serves as link target, visible link text and the value the callback compares against, so the
// three cannot drift apart.
constexpr wchar_t kDownloadLink[] =
    L"https://developer.microsoft.com/en-us/microsoft-edge/webview2/#download-section";

bool IsRuntimeVersion(const std::wstring& version) {
  return !version.empty() && version != L"0.0.0.0";
}

// The size passed in is in bytes, 256 for these 128 characters. A missing key, a value that is not
// REG_SZ or one too long for the buffer all end as nullopt. RegGetValueW guarantees the
// terminating null that the string construction relies on.
std::optional<std::wstring> ReadClientVersion(HKEY root, const wchar_t* key) {
  wchar_t buffer[128];
  DWORD size = sizeof buffer;
  if (RegGetValueW(root, key, L"pv", RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring version(buffer);
  if (!IsRuntimeVersion(version)) return std::nullopt;
  return version;
}

// The loader's GetAvailableCoreWebView2BrowserVersionString, where a WebView2Loader.dll
// sits beside the program or in System32 (never from the current folder or PATH).
std::optional<std::wstring> AskLoader() {
  HMODULE loader =
      LoadLibraryExW(L"WebView2Loader.dll", nullptr,
                     LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (loader == nullptr) return std::nullopt;
  using GetVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
  auto getVersion = reinterpret_cast<GetVersionFn>(reinterpret_cast<void*>(
      GetProcAddress(loader, "GetAvailableCoreWebView2BrowserVersionString")));
  std::optional<std::wstring> found;
  LPWSTR version = nullptr;
  // A null folder asks about the installed runtime rather than one shipped in a given directory.
  if (getVersion != nullptr && SUCCEEDED(getVersion(nullptr, &version)) && version != nullptr) {
    if (IsRuntimeVersion(version)) found = std::wstring(version);
  }
  // The loader allocates the string and the caller must free it; by now any accepted version has
  // been copied into found.
  if (version != nullptr) CoTaskMemFree(version);
  FreeLibrary(loader);
  return found;
}

HRESULT CALLBACK MissingDialogCallback(HWND, UINT notification, WPARAM, LPARAM lParam, LONG_PTR) {
  if (notification == TDN_HYPERLINK_CLICKED) {
    // Only the dialog's own link is opened, whatever the notice carries.
    const auto* href = reinterpret_cast<const wchar_t*>(lParam);
    if (href != nullptr && std::wstring_view(href) == kDownloadLink) {
      ShellExecuteW(nullptr, L"open", kDownloadLink, nullptr, nullptr, SW_SHOWNORMAL);
    }
  }
  // S_OK also lets a button click close the dialog.
  return S_OK;
}

}  // namespace

Result<std::string> FindWebView2Runtime() {
  if (std::optional<std::wstring> version = AskLoader()) return WideToUtf8(*version);
  const std::array<std::pair<HKEY, const wchar_t*>, 3> places = {{
      {HKEY_LOCAL_MACHINE, kClientKeyWow64},
      {HKEY_LOCAL_MACHINE, kClientKey},
      {HKEY_CURRENT_USER, kClientKey},
  }};
  for (const auto& [root, key] : places) {
    if (std::optional<std::wstring> version = ReadClientVersion(root, key)) {
      return WideToUtf8(*version);
    }
  }
  return Error{"no installed WebView2 runtime was found"};
}

void ShowWebView2MissingDialog() {
  const std::wstring link(kDownloadLink);
  const std::wstring content =
      L"Could not find the WebView2 Runtime.\n\nMake sure it is installed or download it from "
      L"<A HREF=\"" +
      link + L"\">" + link +
      L"</A>\n\nYou may have it installed on another user account, but it is not available for "
      L"this one.";

  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = nullptr;
  // Without the hyperlink flag the A tag would show as plain text and no click notice would
  // arrive. The cancellation flag lets Esc close the dialog.
  config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = L"Error";
  config.pszMainIcon = TD_ERROR_ICON;
  // Only the pointer is stored, so content must stay alive until TaskDialogIndirect returns, which
  // is when the dialog closes.
  config.pszContent = content.c_str();
  config.pfCallback = MissingDialogCallback;

  // The task dialog is in version 6 of the common controls, which the manifest selects.
  TaskDialogIndirect(&config, nullptr, nullptr, nullptr);
}

Result<std::string> Win32WebViewEngine::GetAvailableCoreWebView2BrowserVersionString() {
  return FindWebView2Runtime();
}

// Returns an Error on every path and ignores its arguments; the lookup only decides how the
// message ends.
Result<std::unique_ptr<CoreWebView2Environment>>
Win32WebViewEngine::CreateCoreWebView2EnvironmentWithOptions(const std::optional<std::string>&,
                                                             const std::optional<std::string>&,
                                                             const EnvironmentOptions&) {
  Result<std::string> runtime = FindWebView2Runtime();
  std::string found =
      runtime ? "WebView2 runtime " + *runtime + " is installed" : runtime.error().message;
  return Error{
      "this build has no WebView2 binding (it is built without Microsoft's WebView2 "
      "SDK); " +
      found};
}

}  // namespace valdenne::host::win32
