#pragma once

// An intercepted request as the host sees it: method, URL, every header and the whole
// body.

#include "base/http.h"
#include "base/result.h"
#include "host/win32/webview2/webview2_sdk.h"

namespace valdenne::host::win32::webview2 {

// Fails when a part can't be read. A runtime has been seen to hand out a POST without the
// body the page sent, and the request's headers then say nothing of one (they lack what
// the network stack adds later, Content-Length among them): an empty body is marked as
// possibly lost, for the bridge to decide.
Result<HttpRequest> ConvertRequest(ICoreWebView2WebResourceRequest* request);

}  // namespace valdenne::host::win32::webview2
