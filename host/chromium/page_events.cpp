// The page's events for the host: navigations starting (and the history they leave), new
// windows, messages and the page's own close.

#include <string_view>

#include "host/chromium/browser_session.h"

namespace valdenne::host::chromium {
namespace {

// Navigations the browser loads over the network; Fetch pauses their requests.
bool IsNetworkUrl(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

}  // namespace

Result<void> BrowserSession::Navigate(const std::string& uri) {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
  if (shuttingDown_ || !connection_ || connection_->closed()) return Error{"the browser is closed"};
  // The engine's empty first document is not part of the history: it goes once the
  // host's first page has committed.
  if (std::exchange(firstNavigation_, false)) resetHistoryOnCommit_ = true;
  // The scripts and filters must be in place when the document loads.
  if (Result<void> settled = SettleSetup(); !settled) return settled;
  // Not awaited: like WebView2's Navigate, the load goes on after the call.
  connection_->Send("Page.navigate", {{"url", uri}}, pageSessionId_);
  return {};
}

Result<void> BrowserSession::Reload() {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
  if (shuttingDown_ || !connection_ || connection_->closed()) return Error{"the browser is closed"};
  connection_->Send("Page.reload", Json::object(), pageSessionId_);
  return {};
}

std::string BrowserSession::source() const {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
  auto found = frameUrls_.find(mainFrameId_);
  return found == frameUrls_.end() ? std::string() : found->second;
}

void BrowserSession::OnFrameStartedNavigating(const Json& params) {
  if (params.value("frameId", "") != mainFrameId_) return;
  std::string type = params.value("navigationType", "");
  // Like WebView2, which raises NavigationStarting for none of these: fragment changes and
  // the history API keep the document.
  if (type == "sameDocument" || type == "historySameDocument") return;
  announced_.reset();
  if (detached_ || !handlers_.onNavigationStarting) return;
  std::string url = params.value("url", "");
  // A network navigation is asked about when its request is paused, where a refusal
  // stops it for sure. A step back or forward may be served from the back-forward cache
  // without any request, and other schemes may have none, so those are asked about here;
  // a request that follows (file: has one) takes the answer already given.
  bool fromHistory =
      type == "historyDifferentDocument" || type == "restore" || type == "restoreWithPost";
  if (IsNetworkUrl(url) && !fromHistory) return;
  bool cancel = AskNavigationStarting(url, false);
  announced_ = AnnouncedNavigation{url, cancel};
  // Documents the browser makes itself (about:, data:, blob:) have no request to fail; a
  // stop is all there is, and about:blank commits before it arrives.
  if (cancel) connection_->Send("Page.stopLoading", Json::object(), pageSessionId_);
}

bool BrowserSession::NavigationRequestCancelled(const std::string& frameId, const std::string& url,
                                                bool redirected) {
  // Frames and other windows navigate freely; only the page's own top-level
  // navigations are put to the host, each request of a redirect chain on its own.
  if (frameId != mainFrameId_ || detached_ || !handlers_.onNavigationStarting) return false;
  bool cancel = false;
  if (!redirected && announced_ && announced_->url == url) {
    cancel = announced_->cancel;
  } else {
    cancel = AskNavigationStarting(url, redirected);
  }
  announced_.reset();
  return cancel;
}

bool BrowserSession::AskNavigationStarting(const std::string& url, bool redirected) {
  NavigationStartingArgs args;
  args.uri = url;
  args.isRedirected = redirected;
  handlers_.onNavigationStarting(args);
  return args.cancel;
}

void BrowserSession::OnMainFrameCommitted() {
  announced_.reset();
  // The first document counts the start page's entry in its history.length until the
  // reset after its load reaches its renderer.
  startEntries_ = resetHistoryOnCommit_ ? 1 : 0;
  // The new entry joins the history only after this event; resetting now would
  // keep the old one.
  if (std::exchange(resetHistoryOnCommit_, false)) resetHistoryOnLoad_ = true;
}

void BrowserSession::OnMainFrameLoaded() {
  if (std::exchange(resetHistoryOnLoad_, false)) {
    connection_->Send("Page.resetNavigationHistory", Json::object(), pageSessionId_);
  }
}

void BrowserSession::AcknowledgeMessage(const PageChannel::Context& context) {
  if (std::optional<std::string> expression = channel_.MessageRead(context)) {
    SendAcknowledgement(context, *expression);
  }
}

void BrowserSession::SendAcknowledgement(const PageChannel::Context& context,
                                         const std::string& expression) {
  if (!connection_) return;
  std::weak_ptr<BrowserSession> weak = weak_from_this();
  // What was read while this one was on its way goes with its answer.
  connection_->Send("Runtime.evaluate", {{"expression", expression}, {"contextId", context.second}},
                    context.first, [weak, context](Result<Json>) {
                      auto session = weak.lock();
                      if (!session) return;
                      if (std::optional<std::string> next = session->channel_.Answered(context)) {
                        session->SendAcknowledgement(context, *next);
                      }
                    });
}

void BrowserSession::OnPageMessage(const Json& payload, long long contextId) {
  // Sender first: only the top-level document's main world reaches the host, as only
  // the top-level document raises WebView2's WebMessageReceived.
  auto context = pageContexts_.find(contextId);
  if (context == pageContexts_.end() || context->second != mainFrameId_) return;
  std::string kind = payload.value("kind", "");
  if (detached_) return;
  if (kind == "message") {
    const Json& data = payload["data"];
    // Only text messages: WebView2's TryGetWebMessageAsString fails for anything else.
    if (!data.is_string() || !handlers_.onWebMessageReceived) return;
    // A longer text than the bridge reads is refused all the same: no more of it is copied.
    WebMessageReceivedArgs args{data.get_ref<const std::string&>().substr(0, kWebMessageLimit + 1),
                                frameUrls_[mainFrameId_]};
    handlers_.onWebMessageReceived(args);
  } else if (kind == "close") {
    if (!ScriptMayClose(payload["data"], startEntries_)) return;
    if (handlers_.onWindowCloseRequested) handlers_.onWindowCloseRequested();
  }
}

void BrowserSession::OnWindowOpen(const Json& params) {
  if (!handlers_.onNewWindowRequested) return;
  // Informational in Chromium: the new window opens by the browser's default either way.
  NewWindowRequestedArgs args{params.value("url", "")};
  handlers_.onNewWindowRequested(args);
}

}  // namespace valdenne::host::chromium
