#pragma once

// What stands behind the runtime's COM objects. The objects (environment, controller, web
// view, requests, responses, event arguments) are one implementation; each runtime DLL
// links one back end: the stand-in's scripted page (standin_backend.cpp), which plays what
// a real engine can't be made to do, or a real Chromium page (webview2_chromium/).
//
// Everything here runs on the thread that created the environment.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

namespace valdenne::tests::standin {

class WebView;
class Controller;

// What the runtime starts its browser with: the creation call's arguments and options.
struct BrowserStart {
  std::wstring userDataFolder;  // as the runtime got it; empty: none given
  std::wstring browserArguments;
  std::wstring language;
  std::wstring targetVersion;
};

// A completion that the back end runs later from the creating thread's message loop.
using Completion = std::function<void(HRESULT hr, std::wstring result)>;

// The page of one web view, made with its controller.
class PageBackend {
 public:
  virtual ~PageBackend() = default;
  virtual void Navigate(const std::wstring& uri) = 0;
  // The top document again (after its renderer died, in a new one).
  virtual void Reload() = 0;
  // A script for every document made from now on; `confirmed` (may be empty) gets its id.
  virtual void AddScript(int index, const std::wstring& script, Completion confirmed) = 0;
  // A script run in the top document; `done` (may be empty) gets its result as JSON.
  virtual void ExecuteScript(const std::wstring& script, Completion done) = 0;
  virtual void PostWebMessage(const std::wstring& json, bool isString) = 0;
  // The web view's filters changed (WebView::Intercepts tells what they catch).
  virtual void FiltersChanged() = 0;
  virtual void BoundsChanged(const RECT& bounds) = 0;
  // The controller closed: the page ends; no event is raised after this.
  virtual void Close() = 0;
};

// Starts (or reuses) the browser behind the environment; `started` runs with the outcome,
// synchronously or later from the loop.
void StartBrowser(const BrowserStart& start, std::function<void(HRESULT)> started);
// The last environment went: the browser ends.
void EnvironmentsGone();
std::unique_ptr<PageBackend> MakePage(WebView& webView, Controller& controller);
// The process ends (DLL detach): nothing of the back end may outlive it.
void ProcessEnding();

}  // namespace valdenne::tests::standin
