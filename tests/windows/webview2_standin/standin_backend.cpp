// The stand-in's back end: no browser, and the scripted page (standin_page.cpp) from the
// first navigation on.

#include "standin_backend.h"

#include "standin_page.h"

namespace valdenne::tests::standin {
namespace {

class ScriptedPage final : public PageBackend {
 public:
  ScriptedPage(WebView& webView, Controller& controller)
      : webView_(webView), controller_(controller) {}

  void Navigate(const std::wstring& uri) override {
    // After its renderer died, the program may load the start URL instead of reloading.
    if (page_ && !page_->rendererFailed()) return;
    StartPage(uri);
  }

  void Reload() override { StartPage(webView_.source()); }

  void AddScript(int index, const std::wstring&, Completion confirmed) override {
    if (!confirmed) return;
    PostCompletion("script", [this, confirmed = std::move(confirmed), index] {
      if (index == 1) RaiseStartUpFailure(webView_);
      // A dead browser confirms nothing.
      const HRESULT hr = webView_.browserGone() ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : S_OK;
      confirmed(hr, L"standin-script-" + std::to_wstring(index));
    });
  }

  void ExecuteScript(const std::wstring&, Completion done) override {
    if (done) Post([done = std::move(done)] { done(S_OK, L"null"); });
    if (page_) page_->OnScriptExecuted();
  }

  void PostWebMessage(const std::wstring&, bool) override {}
  void FiltersChanged() override {}
  void BoundsChanged(const RECT&) override {}
  void Close() override {}

 private:
  void StartPage(const std::wstring& uri) {
    if (page_) {
      page_->Stop();
      // Its posted steps and timers may still name it.
      retired_.push_back(std::move(page_));
    }
    page_ = std::make_unique<Page>(webView_, controller_, uri);
    Post([page = page_.get()] { page->Start(); });
  }

  WebView& webView_;
  Controller& controller_;
  std::unique_ptr<Page> page_;
  std::vector<std::unique_ptr<Page>> retired_;
};

}  // namespace

void StartBrowser(const BrowserStart&, std::function<void(HRESULT)> started) { started(S_OK); }
void EnvironmentsGone() {}
void ProcessEnding() {}

std::unique_ptr<PageBackend> MakePage(WebView& webView, Controller& controller) {
  return std::make_unique<ScriptedPage>(webView, controller);
}

}  // namespace valdenne::tests::standin
