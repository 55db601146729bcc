#pragma once

// The shell side of the custom-scheme transport: reading one POST of the "ipc" scheme.

#include "base/http.h"
#include "base/result.h"
#include "bridge/bridge_request.h"

namespace valdenne::bridge {

// Reads the request in a fixed order (command, content type, key, Origin, callback,
// error, body) and stops at the first failure, whose message the page receives. The
// result holds views into `request`.
Result<BridgeRequest> ParseIpcRequest(const HttpRequest& request);

}  // namespace valdenne::bridge
