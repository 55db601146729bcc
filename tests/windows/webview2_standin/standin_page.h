#pragma once

// The page the stand-in plays once the program has navigated to its start URL: what the
// site's page and the bridge scripts would make the runtime raise, one step after another,
// each waiting for the program's answer where one is due. The key is the one found in the
// transport script the program registered, as the page would have it.

#include "standin_webview.h"

namespace valdenne::tests::standin {

// Raises what the scenario has fail while the program waits for its start-up's completions.
void RaiseStartUpFailure(WebView& webView);

class Page {
 public:
  Page(WebView& webView, Controller& controller, std::wstring url);
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  void Start();
  // The program ran a script in the page (the answer of a web message).
  void OnScriptExecuted();
  // The page raised its renderer's death: the program's reload or navigation brings the
  // next page.
  bool rendererFailed() const { return rendererFailed_; }
  // A later page took over: nothing of this one runs any more.
  void Stop();

 private:
  enum class Wait { Nothing, Answer, Script };
  struct Step {
    std::string name;
    Wait wait;
    std::function<void()> run;
  };

  void PlayScenario(const std::wstring& channelFetch);
  // The steps of a process-failure scenario: the failure on the first page, and on the
  // page after a recovery a call with the key before the user closes the window.
  void PlayFailure(Scenario scenario, const std::wstring& refused);
  void RunNext();
  void StepDone();

  void SendRequest(RequestSpec request);
  void PostMessageText(const std::string& tag, const std::string& text);
  // A top-level navigation: NavigationStarting, then, unless it was cancelled or ends
  // without a document of its own (a download, a 204), ContentLoading.
  void Navigate(const std::string& tag, const std::wstring& uri, bool newDocument);
  RequestSpec IpcPost(std::string tag, std::wstring command, std::string key,
                      std::string body) const;
  HeaderList PageHeaders() const;

  WebView& webView_;
  Controller& controller_;
  std::wstring url_;
  std::wstring origin_;
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  Wait waiting_ = Wait::Nothing;
  UINT_PTR watchdog_ = 0;
  UINT64 navigations_ = 0;
  // 1 for the first page of the process, counting on over reloads and new web views.
  int generation_;
  bool rendererFailed_ = false;
};

}  // namespace valdenne::tests::standin
