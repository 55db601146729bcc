#pragma once

// The shell end of the page bridge: both transports, from a page's message to its answer.
// Engine-neutral: the web-view layer hands over what the engine delivered and passes the
// answer back.

#include <boost/url/url.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "acl/page_origin.h"
#include "acl/request_check.h"
#include "base/http.h"
#include "base/thread_checker.h"
#include "bridge/command_router.h"
#include "bridge/key.h"
#include "bridge/wrong_key_report.h"

namespace valdenne::bridge {

// The web view a message came from.
struct WebViewIdentity {
  std::string windowLabel;
  std::string webviewLabel;
};

enum class WebViewPresence { Alive, Gone };

// The answer to a request of the shell's schemes that the engine could not convert: 400
// "Bad Request" with the reason as plain text, readable by the page like every answer of
// the "ipc" scheme.
HttpResponse UnreadableRequestAnswer(std::string reason);

// Main thread only (the thread that creates it). The access control, router and scheme
// table must outlive it.
class BridgeTransport {
 public:
  BridgeTransport(const BridgeKey& key, const acl::AccessControl& accessControl,
                  CommandRouter& router, const std::optional<boost::urls::url>& frontendOrigin,
                  const acl::ExtraSchemeTable& extraSchemes);

  // A request of the "ipc" scheme. nullopt: deliberately left unanswered (wrong key).
  std::optional<HttpResponse> HandleIpcRequest(const HttpRequest& request,
                                               const WebViewIdentity& webView,
                                               WebViewPresence presence);

  // A web message; `sourceUrl` is the sending document's URL. Returns the script to run
  // in that document (the answer, or a console error for a malformed message), or
  // nullopt for a wrong key.
  std::optional<std::string> HandlePostMessage(std::string_view message, std::string_view sourceUrl,
                                               const WebViewIdentity& webView);

 private:
  // Key test, check and dispatch. nullopt: wrong key, nothing ran.
  std::optional<BridgeResponse> Run(const BridgeRequest& request, const WebViewIdentity& webView);

  BridgeKey key_;
  const acl::AccessControl& accessControl_;
  CommandRouter& router_;
  const acl::OriginClassifier pageOrigins_;
  WrongKeyReport wrongKeys_;
  base::ThreadChecker threadChecker_;
};

}  // namespace valdenne::bridge
