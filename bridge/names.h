#pragma once

// Page-side names and header names of the bridge. The scripts under bridge/scripts/ use
// the same texts; a test checks that the two agree.

#include <string_view>

namespace valdenne::bridge {

inline constexpr std::string_view kBridgeObjectName = "__TRUSS_BRIDGE__";
inline constexpr std::string_view kKeyMember = "__TRUSS_KEY__";

inline constexpr std::string_view kCallbackHeader = "Truss-Callback";
inline constexpr std::string_view kErrorHeader = "Truss-Error";
inline constexpr std::string_view kInvokeKeyHeader = "Truss-Invoke-Key";
inline constexpr std::string_view kResponseKindHeader = "Truss-Response";
inline constexpr std::string_view kChannelIdHeader = "Truss-Channel-Id";
// Sent with a call whose body is empty as the page made it (a payload that encodes to
// nothing): an engine that may lose a body then still tells the two apart.
inline constexpr std::string_view kEmptyBodyHeader = "Truss-Empty-Body";

// The event dispatcher the shell calls to deliver an event, and the listener registry it
// reads (which no script creates).
inline constexpr std::string_view kEventListenersFunctionName =
    "__internal_unstable_listeners_function_id__";
inline constexpr std::string_view kEventListenersObjectName =
    "__internal_unstable_listeners_object_id__";

}  // namespace valdenne::bridge
