#pragma once

// The answer to an intercepted request, given through the runtime's deferral once the host
// has it.
//
// Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "base/thread_checker.h"
#include "host/web_view_engine.h"
#include "host/win32/webview2/com.h"
#include "host/win32/webview2/webview2_interfaces.h"

namespace valdenne::host::win32::webview2 {

// The requests of one web view that are still owed an answer, shared by the web view and
// the deferrals it handed out.
struct PendingRequests {
  struct Held {
    ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args;
    ComPtr<ICoreWebView2Deferral> deferral;
  };
  // Requests the host left unanswered (a wrong key): their deferrals are held, never
  // completed, until the web view goes, so that the page's call stays pending rather than
  // going on to the network.
  std::vector<Held> held;
  // Set when the web view closed: an answer that comes later goes nowhere.
  bool closed = false;
};

class Deferral final : public WebResourceDeferral {
 public:
  // `url` names the request in the line written when its answer can't be given.
  Deferral(ComPtr<ICoreWebView2Environment> environment,
           ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args,
           ComPtr<ICoreWebView2Deferral> deferral, std::string url,
           std::weak_ptr<PendingRequests> pending);
  ~Deferral() override;

  void Complete(HttpResponse response) override;

 private:
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args_;
  ComPtr<ICoreWebView2Deferral> deferral_;
  std::string url_;
  std::weak_ptr<PendingRequests> pending_;
  bool completed_ = false;
  base::ThreadChecker thread_;
};

}  // namespace valdenne::host::win32::webview2
