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
// the bridge as a different request. A request that the reader could keep only the head
// of (kHeadOnlyMember) is over the body limit.
Result<HttpRequest> ConvertRequest(const nlohmann::json& request, std::string url);

// What becomes of a paused request. Besides documents (held for the navigation check),
// only requests of the host's filters, the shell's own schemes, are paused: those are
// answered by the shell or refused, never continued, so that none of them reaches
// whatever listens on loopback.
enum class PausedRoute {
  Continue,  // a document navigation that no filter claims
  Abort,     // a navigation the host cancelled
  ToHost,    // the host answers it
  Refuse,    // a request of the shell's schemes that no host can answer: failed here
};

struct PausedFacts {
  bool document = false;
  bool navigationCancelled = false;  // documents only
  bool matchesFilter = false;        // documents only: any other paused request matched one
  bool hostListening = false;        // a handler is attached, the page and its frame are ours
};

PausedRoute RoutePausedRequest(const PausedFacts& facts);

}  // namespace valdenne::host::chromium
