#pragma once

// A stand-in WebView2 runtime for the Wine tests (test-only, never shipped). No real
// runtime runs under Wine, so this one implements the interfaces the program uses, records
// every call made into it, in order, as JSON lines, and plays a page once the program has
// navigated: bridge requests, web messages, navigation, new-window and close events.
//
// Everything here lives on the thread that created the environment, like the real
// runtime's objects; completions and events are posted to a hidden window of that thread
// and so arrive from its message loop, never inside the call that asked for them.

#include <windows.h>
// After windows.h.
#include <objidl.h>
// After objidl.h: Microsoft's WebView2 declarations, the ones the program is built on.
#include <WebView2.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "valdenne/build_constants.h"

namespace valdenne::tests::standin {

using Json = nlohmann::ordered_json;

inline constexpr const wchar_t* kRuntimeVersion = build::kStandinRuntimeVersion;
// What the stand-in's pages send as their user agent.
inline const std::wstring kUserAgent =
    std::wstring(L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) Standin/") + kRuntimeVersion;

// ---- Log (standin_log.cpp) ----------------------------------------------------------
// One JSON object per line in the file named by VALDENNE_STANDIN_LOG, written at once, so
// that a process that ends by fail-fast leaves everything it did. Every line carries the
// page step running when it was written ("setup" before the page starts).
void Log(Json line);
// A broken rule of the runtime's contract (wrong thread, a call on a released object and
// the like). The tests expect none.
void LogViolation(std::string what, Json details = Json::object());
void SetStep(std::string step);
const std::string& CurrentStep();
void CloseLog(const char* reason);
bool LogOpen();
// The next line goes to the file VALDENNE_STANDIN_LOG names then (a test process may
// create several environments, each with its own log).
void ReopenLog();

std::string Utf8(std::wstring_view text);
std::wstring Wide(std::string_view text);
// A string argument as logged: null stays null.
Json TextArg(LPCWSTR text);
std::string Hex(HRESULT hr);
// The file name of the module holding `address` (for a caller: "Valdenne.exe" when the
// program started the runtime itself, "WebView2Loader.dll" through Microsoft's loader).
Json ModuleOf(const void* address);
std::string IidName(REFIID iid);
// A caller-freed copy, as every string the runtime hands out.
LPWSTR CoTaskCopy(std::wstring_view text);
// Whether the string came from CoTaskMemAlloc (1), not (0), or the allocator can't tell (-1).
int FromCoTaskMem(void* memory);

// ---- Runtime (standin_runtime.cpp) --------------------------------------------------
enum class Scenario {
  Page,                  // a current runtime playing the page
  OldRuntime,            // no settings extensions, no ICoreWebView2_22
  FailEnvironment,       // the environment's completion reports `failure`
  FailEnvironmentCall,   // the creation call itself returns `failure`
  FailController,        // the controller's completion reports `failure`
  FailEnvironmentOnce,   // the first environment's completion reports `failure`, later ones
                         // succeed (a version folder an update removed, then found anew)
  FailSubscription,      // add_NavigationStarting returns `failure`
  Late,                  // every creation completion comes `delayMs` late
  LateController,        // the controller's completion comes `delayMs` late
  SilentEnvironment,     // the environment's completion never comes
  SilentController,      // the controller's completion never comes
  SilentScript,          // the fourth script's confirmation never comes
  MissingBody,           // POSTs handed over without their body, as a real runtime does it
  FailAnswers,           // put_Response, then a deferral's Complete, return `failure`
  RefuseDeferral,        // GetDeferral returns `failure`
  FailResponseOnce,      // CreateWebResourceResponse returns `failure` once per request
  FailResponse,          // CreateWebResourceResponse always returns `failure`
  FailPutResponseOnce,   // put_Response returns `failure` once per request
  FailPutResponse,       // put_Response always returns `failure`
  RequestBeforeHandler,  // a bridge request arrives while the first script is being added
  CloseWhilePending,     // the page closes itself with a request pending, traffic follows
  Hostile,               // a page that floods wrong keys and sends an oversized body and
                         // message, then reloads
  // Process failures, raised once the page has its key (standin_page.cpp has what each
  // raises and what the page after the recovery does).
  RenderExited,              // the top document's renderer crashed
  RenderExitedKindOnly,      // the same, as an older runtime: args without Args2
  HelpersExited,             // a frame's renderer, GPU, utility and other helpers, unresponsive
  BrowserExited,             // ProcessFailed, then BrowserProcessExited
  BrowserExitedExitFirst,    // BrowserProcessExited, then ProcessFailed
  BrowserExitedBusy,         // the first new environment finds the old browser still exiting
  BrowserExitedTwice,        // the browser dies again soon after its restart
  RenderExitedDuringStart,   // raised while the program waits for a script's confirmation
  BrowserExitedDuringStart,  // the same, for the browser
};

// VALDENNE_STANDIN_SCENARIO: "<kind>[:<HRESULT in hex>]", or "late:<ms>" and
// "late-controller:<ms>".
struct ScenarioConfig {
  Scenario scenario = Scenario::Page;
  HRESULT failure = S_OK;
  UINT delayMs = 0;
  std::string name = "page";
};

// Read again at each environment creation, so that one process can play several.
const ScenarioConfig& CurrentScenario();
void ReadScenarioAgain();
// Runs a completion as the scenario has it: next from the message loop, later, or never
// (`which` is "environment", "controller" or "script").
void PostCompletion(const char* which, std::function<void()> completion);
// Set once the controller closed: the runtime's objects of its page take no more answers.
bool WebViewClosed();
void NoteWebViewClosed();
HINSTANCE Module();

// Runs `task` later from the creating thread's message loop.
void Post(std::function<void()> task);
// Runs `task` later from the creating thread's message loop; callable from any thread.
void PostFromAnyThread(std::function<void()> task);
// Runs `task` after `delayMs`; the returned id calls it off.
UINT_PTR PostTimer(std::function<void()> task, UINT delayMs);
void CancelTimer(UINT_PTR timer);

// One of the runtime's own windows, a child of `parent` filling its client area.
HWND CreateViewWindow(HWND parent, const wchar_t* className);

// Both exports end here: the internal one of the client DLL and the loader's documented one.
HRESULT CreateEnvironment(const char* entry, Json arguments, IUnknown* options,
                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace valdenne::tests::standin
