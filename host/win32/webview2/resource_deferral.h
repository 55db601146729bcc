#pragma once

// The answer to an intercepted request, given through the runtime's deferral once the host
// has it.
//
// A request of the shell's own schemes that is completed without a response goes on to
// the network: `ipc.localhost` resolves to loopback, where any local program could read
// the key and answer the call. So every request handed to the host ends answered, or held
// unanswered, never completed empty. A held request is let go, with a body-less answer
// that carries no access-control headers (the page's fetch fails), when a new top-level
// document replaces the one it came from or when its web view holds too many.
//
// Main thread only.

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/thread_checker.h"
#include "host/web_view_engine.h"
#include "host/win32/webview2/com.h"
#include "host/win32/webview2/webview2_sdk.h"
#include "valdenne/build_constants.h"

namespace valdenne::host::win32::webview2 {

class ResourceAnswer;

// The requests of one web view that are still owed an answer, shared by the web view and
// the answers it handed out.
struct PendingRequests {
  // Any page can send requests that are left unanswered (a wrong key) as fast as it likes,
  // each holding the runtime's request and body; the bridge's own never are.
  static constexpr std::size_t kHeldLimit = build::kHeldRequestLimit;

  // Requests left unanswered (a wrong key, an answer the runtime refused), oldest first.
  std::deque<std::shared_ptr<ResourceAnswer>> held;
  // Set when the web view closed: an answer that comes later goes nowhere.
  bool closed = false;

  // Lets go of every held request: their document is gone.
  void LetGoHeld();
};

// One request's answer. Without a deferral (the runtime refused one) it can only be given
// while the event's handler runs; Settle() then answers what the host has not.
class ResourceAnswer : public std::enable_shared_from_this<ResourceAnswer> {
 public:
  ResourceAnswer(ComPtr<ICoreWebView2Environment> environment,
                 ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args,
                 ComPtr<ICoreWebView2Deferral> deferral, std::string url,
                 std::weak_ptr<PendingRequests> pending);

  // The host's answer. One the runtime won't take is replaced by a body-less 500 with the
  // answer's access-control headers; if even that is refused, the request is held.
  void Give(const HttpResponse& response);
  // No answer: held until the web view closes. Without a deferral a request can't be
  // held, and gets a body-less 500 instead.
  void Withhold();
  // Called when the event's handler returns.
  void Settle();
  // Answers a held request with a body-less 400 without access-control headers; false
  // when the runtime refused it, and the request must stay held.
  bool LetGo();

 private:
  void Hold(PendingRequests& pending);
  // `what` names the answer in the line written when the runtime refuses it.
  bool Put(const HttpResponse& response, std::string_view what);

  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args_;
  ComPtr<ICoreWebView2Deferral> deferral_;
  std::string url_;
  std::weak_ptr<PendingRequests> pending_;
  bool settled_ = false;
  base::ThreadChecker thread_;
};

// What the host holds: a deferral dropped without Complete() withholds its answer.
class Deferral final : public WebResourceDeferral {
 public:
  explicit Deferral(std::shared_ptr<ResourceAnswer> answer) : answer_(std::move(answer)) {}
  ~Deferral() override { answer_->Withhold(); }

  void Complete(HttpResponse response) override { answer_->Give(response); }

 private:
  std::shared_ptr<ResourceAnswer> answer_;
};

}  // namespace valdenne::host::win32::webview2
