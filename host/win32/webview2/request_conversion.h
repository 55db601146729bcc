#pragma once

// An intercepted request as the host sees it: method, URL, every header and the whole
// body.

#include "base/http.h"
#include "base/result.h"
#include "host/win32/webview2/webview2_interfaces.h"

namespace valdenne::host::win32::webview2 {

// Fails when a part can't be read, and when the request announced a body (Content-Length
// above 0, or Transfer-Encoding) that its content stream doesn't give in full: a runtime
// has been seen to hand out no content for such a request, and a command must never run
// with a body other than the page's. A request that announced nothing may have no stream.
Result<HttpRequest> ConvertRequest(ICoreWebView2WebResourceRequest* request);

}  // namespace valdenne::host::win32::webview2
