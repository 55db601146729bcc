/*
 * Builds a task dialog whose text holds a clickable download link and blocks until the user
 * dismisses it. The address goes into the dialog's text and is compared again when the callback
 * hears of a click, so both ends use the same constant.
 */
#include "host/win32/runtime_missing_dialog.h"

#include <windows.h>
// Must follow windows.h.
#include <commctrl.h>
#include <shellapi.h>

#include "host/win32/win32_util.h"

namespace valdenne::host::win32 {
namespace {

constexpr wchar_t kDownloadLink[] =
    L"https://developer.microsoft.com/en-us/microsoft-edge/webview2/#download-section";

HRESULT CALLBACK MissingDialogCallback(HWND, UINT notification, WPARAM, LPARAM lParam, LONG_PTR) {
  if (notification == TDN_HYPERLINK_CLICKED) {
    // Only the dialog's own link is opened, whatever the notice carries.
    const auto* href = reinterpret_cast<const wchar_t*>(lParam);
    if (href != nullptr && std::wstring_view(href) == kDownloadLink) {
      ShellExecuteW(nullptr, L"open", kDownloadLink, nullptr, nullptr, SW_SHOWNORMAL);
    }
  }
  // For a button click S_OK lets the dialog close; S_FALSE would keep it open.
  return S_OK;
}

}  // namespace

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
  // Without the hyperlink flag the link would show as raw markup. The cancellation flag lets Esc
  // and Alt+F4 dismiss the dialog.
  config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = L"Error";
  config.pszMainIcon = TD_ERROR_ICON;
  // `config` keeps just the pointer, so `content` must live until TaskDialogIndirect returns.
  config.pszContent = content.c_str();
  config.pfCallback = MissingDialogCallback;

  // The task dialog is in version 6 of the common controls, which the manifest selects.
  TaskDialogIndirect(&config, nullptr, nullptr, nullptr);
}

}  // namespace valdenne::host::win32
