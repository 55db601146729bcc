#pragma once

// The dialog that tells the user no WebView2 runtime was found.

namespace valdenne::host::win32 {

// The missing-runtime task dialog, with no owner window. Returns once it is dismissed.
void ShowWebView2MissingDialog();

}  // namespace valdenne::host::win32
