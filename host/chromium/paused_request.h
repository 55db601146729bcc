#pragma once

// The request of a Fetch.requestPaused event, as the web-view host sees requests.

#include <nlohmann/json.hpp>
#include <string>

#include "base/http.h"
#include "base/result.h"

namespace valdenne::host::chromium {

// `request` is the event's "request" member; `url` the URL with its fragment. The body is
// the whole body or the conversion fails: the protocol leaves data out that it can't
// carry (a body the browser holds elsewhere), and a request read without it would reach
// the bridge as a different request.
Result<HttpRequest> ConvertRequest(const nlohmann::json& request, std::string url);

}  // namespace valdenne::host::chromium
