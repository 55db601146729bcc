// Request interception and fulfilment: the host's filters become the Fetch domain's
// patterns, a paused request that matches one reaches the host as WebResourceRequested,
// and its deferral's answer fulfils it.

#include <string_view>

#include "host/chromium/browser_session.h"
#include "host/chromium/devtools_framing.h"
#include "host/chromium/devtools_reader.h"
#include "host/chromium/paused_request.h"

namespace valdenne::host::chromium {
namespace {

// WebView2 filters know only `*`; the protocol's patterns also treat `?` and `\` as special.
std::string ToUrlPattern(const std::string& wildcard) {
  std::string pattern;
  for (char c : wildcard) {
    if (c == '?' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// A WebView2 filter: `*` matches any run of characters, everything else itself.
bool WildcardMatch(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// One dropped unanswered leaves its request paused in the browser, which holds it (not
// the shell) until its document goes away: the page's call stays pending rather than
// going on to the network.
class Deferral final : public WebResourceDeferral {
 public:
  Deferral(std::weak_ptr<BrowserSession> session, std::string requestId)
      : session_(std::move(session)), requestId_(std::move(requestId)) {}

  void Complete(HttpResponse response) override {
    if (std::exchange(completed_, true)) return;
    if (auto session = session_.lock()) session->Fulfill(requestId_, response);
  }

 private:
  std::weak_ptr<BrowserSession> session_;
  std::string requestId_;
  bool completed_ = false;
};

}  // namespace

Result<void> BrowserSession::AddWebResourceRequestedFilter(const std::string& uriWildcard) {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
  if (shuttingDown_ || !connection_) return Error{"the browser is closed"};
  filters_.push_back(uriWildcard);
  return SendFetchPatterns();
}

Result<void> BrowserSession::SendFetchPatterns() {
  // Every document request of every frame and window: the one way to hold a top-level
  // navigation (redirects and form posts included) until the host has decided.
  Json patterns = Json::array(
      {{{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}}});
  for (const std::string& filter : filters_) {
    patterns.push_back({{"urlPattern", ToUrlPattern(filter)}, {"requestStage", "Request"}});
  }
  // At browser level: a page session's interception misses cross-site frames.
  SendSetup("Fetch.enable", {{"patterns", patterns}}, {});
  return {};
}

bool BrowserSession::MatchesFilter(const std::string& url) const {
  for (const std::string& filter : filters_) {
    if (WildcardMatch(filter, url)) return true;
  }
  return false;
}

void BrowserSession::OnRequestPaused(const Json& params) {
  std::string requestId = params.value("requestId", "");
  std::string frameId = params.value("frameId", "");
  static const Json kNoRequest = Json::object();
  auto found = params.find("request");
  const Json& request = found != params.end() && found->is_object() ? *found : kNoRequest;
  std::string url = request.value("url", "") + request.value("urlFragment", "");
  if (params.contains(kHeadOnlyMember)) {
    // Too large to read whole (a page's body of any size): the head names the request and
    // its URL, not its frame. A request of the shell's schemes gets the limit's failure,
    // as any body over the limit does; anything else, a navigation too large to check, is
    // refused.
    if (!detached_ && handlers_.onWebResourceRequested && MatchesFilter(url)) {
      Json head = request;
      head[kHeadOnlyMember] = true;
      OnResourceRequested(requestId, head, std::move(url));
    } else {
      connection_->Send("Fetch.failRequest",
                        {{"requestId", requestId}, {"errorReason", "BlockedByClient"}}, {},
                        [](Result<Json>) {});
    }
    return;
  }

  PausedFacts facts;
  facts.document = params.value("resourceType", "") == "Document";
  if (facts.document) {
    facts.navigationCancelled =
        NavigationRequestCancelled(frameId, url, params.contains("redirectedRequestId"));
    facts.matchesFilter = MatchesFilter(url);
  }
  // Requests of other windows (a page's popups have no bridge) and of a closed web view
  // have nobody to answer them.
  facts.hostListening = !detached_ && handlers_.onWebResourceRequested &&
                        (frameId.empty() || ourFrames_.contains(frameId));
  switch (RoutePausedRequest(facts)) {
    case PausedRoute::Continue:
      connection_->Send("Fetch.continueRequest", {{"requestId", requestId}}, {},
                        [](Result<Json>) {});
      return;
    case PausedRoute::Abort:
      // The navigation ends without an error page and the old page stays.
      connection_->Send("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "Aborted"}},
                        {}, [](Result<Json>) {});
      return;
    case PausedRoute::Refuse:
      connection_->Send("Fetch.failRequest",
                        {{"requestId", requestId}, {"errorReason", "BlockedByClient"}}, {},
                        [](Result<Json>) {});
      return;
    case PausedRoute::ToHost:
      OnResourceRequested(requestId, request, std::move(url));
      return;
  }
}

void BrowserSession::OnResourceRequested(const std::string& requestId, const Json& request,
                                         std::string url) {
  // Read in place: every bridge call passes here.
  WebResourceRequestedArgs forHost{ConvertRequest(request, std::move(url)),
                                   std::make_unique<Deferral>(weak_from_this(), requestId)};
  handlers_.onWebResourceRequested(forHost);
}

void BrowserSession::Fulfill(const std::string& requestId, const HttpResponse& response) {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
  if (shuttingDown_ || !connection_) return;
  // An answer the browser refuses (a header it won't carry, say) becomes a body-less 500;
  // if that is refused too, the request stays paused, held until its document goes. The
  // page may also have gone meanwhile; the browser then refuses the id, which is fine.
  SendFulfill(requestId, response,
              [weak = weak_from_this(), requestId,
               failure = BodylessServerError(response)](Result<Json> sent) {
                auto self = weak.lock();
                if (sent || !self || self->shuttingDown_ || !self->connection_) return;
                self->SendFulfill(requestId, failure, [](Result<Json>) {});
              });
}

void BrowserSession::SendFulfill(const std::string& requestId, const HttpResponse& response,
                                 std::function<void(Result<Json>)> done) {
  Json headers = Json::array();
  for (const HttpHeader& header : response.headers) {
    headers.push_back({{"name", header.name}, {"value", header.value}});
  }
  Json params = {{"requestId", requestId},
                 {"responseCode", response.status},
                 {"responseHeaders", headers},
                 {"body", Base64Encode(response.body)}};
  if (!response.reasonPhrase.empty()) params["responsePhrase"] = response.reasonPhrase;
  connection_->Send("Fetch.fulfillRequest", std::move(params), {}, std::move(done));
}

}  // namespace valdenne::host::chromium
