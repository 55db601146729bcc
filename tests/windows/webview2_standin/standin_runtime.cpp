#include <deque>
#include <mutex>

#include "standin_webview.h"

namespace valdenne::tests::standin {
namespace {

constexpr wchar_t kDispatcherClass[] = L"Valdenne Standin Dispatcher";
constexpr UINT kRunTask = WM_APP + 1;
constexpr UINT kRunForeignTask = WM_APP + 2;

HINSTANCE module = nullptr;
HWND dispatcher = nullptr;
// No lock guards this queue, so it belongs to the dispatcher's thread; other threads go through
// foreignTasks.
std::deque<std::function<void()>> tasks;
// Tasks posted from other threads (a browser connection's reader).
std::mutex foreignMutex;
std::deque<std::function<void()>> foreignTasks;
// Keyed by the Win32 timer id. An entry lasts until its timer fires or is cancelled.
std::map<UINT_PTR, std::function<void()>> timers;
// Starts at 1 and only counts up, so a late WM_TIMER for a cancelled timer can't pick up the task
// of a newer one.
UINT_PTR nextTimer = 1;

// One message runs at most one task. Posting pairs one queue entry with one message, so tasks run
// in the order they were queued.
LRESULT CALLBACK DispatcherProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kRunTask && !tasks.empty()) {
    // The task leaves the queue before it runs, because it may post more work or pump messages
    // itself and so re-enter this procedure, which would otherwise run the same entry twice.
    std::function<void()> task = std::move(tasks.front());
    tasks.pop_front();
    task();
    return 0;
  }
  if (message == kRunForeignTask) {
    std::function<void()> task;
    {
      // The lock covers only the removal. A task that calls PostFromAnyThread would deadlock if
      // the mutex were still held while it ran.
      std::lock_guard<std::mutex> lock(foreignMutex);
      if (foreignTasks.empty()) return 0;
      task = std::move(foreignTasks.front());
      foreignTasks.pop_front();
    }
    task();
    return 0;
  }
  if (message == WM_TIMER) {
    // Win32 timers repeat until they are killed; this makes each one fire once, even when its task
    // pumps messages.
    KillTimer(window, wParam);
    auto found = timers.find(wParam);
    // KillTimer doesn't remove a WM_TIMER that is already queued, so a cancelled timer can still
    // arrive here and find no entry.
    if (found == timers.end()) return 0;
    std::function<void()> task = std::move(found->second);
    timers.erase(found);
    task();
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Registers on each call. For a name that is already registered Windows refuses, the result is
// ignored, and the first registration stays in force.
void RegisterClassOnce(const wchar_t* name, WNDPROC procedure) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = module;
  windowClass.lpszClassName = name;
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  RegisterClassExW(&windowClass);
}

// A message-only window of the thread that creates the environment: what is posted to it
// runs from that thread's message loop, nested loops included.
void EnsureDispatcher() {
  // Later environments reuse the first window, and with it the thread that made it.
  if (dispatcher != nullptr) return;
  RegisterClassOnce(kDispatcherClass, DispatcherProc);
  dispatcher = CreateWindowExW(0, kDispatcherClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               module, nullptr);
  if (dispatcher == nullptr) LogViolation("the stand-in's dispatcher window could not be made");
}

// Parses "kind" or "kind:argument". For example, "fail-controller:80004005" selects FailController
// with failure 0x80004005, and "late:250" selects Late with a delay of 250 ms. The late kinds need
// their number, since std::stoul throws on text that has no digits.
ScenarioConfig ReadScenario() {
  ScenarioConfig config;
  wchar_t text[128];
  const DWORD length = GetEnvironmentVariableW(L"VALDENNE_STANDIN_SCENARIO", text, 128);
  // Zero means unset or empty. When the buffer is too small the call returns the size it needs, so
  // 128 or more means the text wasn't delivered. Both give the default configuration.
  if (length == 0 || length >= 128) return config;
  const std::string value = Utf8(text);
  config.name = value;
  const std::size_t colon = value.find(':');
  const std::string kind = value.substr(0, colon);
  // The argument is a hexadecimal HRESULT, except for kinds that begin with "late", which take
  // decimal milliseconds further down.
  if (colon != std::string::npos && kind.rfind("late", 0) != 0) {
    config.failure = static_cast<HRESULT>(std::stoul(value.substr(colon + 1), nullptr, 16));
  }
  if (kind == "old-runtime") config.scenario = Scenario::OldRuntime;
  if (kind == "fail-environment") config.scenario = Scenario::FailEnvironment;
  if (kind == "fail-environment-call") config.scenario = Scenario::FailEnvironmentCall;
  if (kind == "fail-controller") config.scenario = Scenario::FailController;
  if (kind == "fail-environment-once") config.scenario = Scenario::FailEnvironmentOnce;
  if (kind == "fail-subscription") config.scenario = Scenario::FailSubscription;
  if (kind == "silent-environment") config.scenario = Scenario::SilentEnvironment;
  if (kind == "silent-controller") config.scenario = Scenario::SilentController;
  if (kind == "silent-script") config.scenario = Scenario::SilentScript;
  if (kind == "missing-body") config.scenario = Scenario::MissingBody;
  if (kind == "fail-answers") config.scenario = Scenario::FailAnswers;
  if (kind == "close-while-pending") config.scenario = Scenario::CloseWhilePending;
  if (kind == "refuse-deferral") config.scenario = Scenario::RefuseDeferral;
  if (kind == "fail-response-once") config.scenario = Scenario::FailResponseOnce;
  if (kind == "fail-response") config.scenario = Scenario::FailResponse;
  if (kind == "fail-put-response-once") config.scenario = Scenario::FailPutResponseOnce;
  if (kind == "fail-put-response") config.scenario = Scenario::FailPutResponse;
  if (kind == "request-before-handler") config.scenario = Scenario::RequestBeforeHandler;
  if (kind == "hostile") config.scenario = Scenario::Hostile;
  if (kind == "render-exited") config.scenario = Scenario::RenderExited;
  if (kind == "render-exited-kind-only") config.scenario = Scenario::RenderExitedKindOnly;
  if (kind == "helpers-exited") config.scenario = Scenario::HelpersExited;
  if (kind == "browser-exited") config.scenario = Scenario::BrowserExited;
  if (kind == "browser-exited-exit-first") config.scenario = Scenario::BrowserExitedExitFirst;
  if (kind == "browser-exited-busy") config.scenario = Scenario::BrowserExitedBusy;
  if (kind == "browser-exited-twice") config.scenario = Scenario::BrowserExitedTwice;
  if (kind == "render-exited-during-start") config.scenario = Scenario::RenderExitedDuringStart;
  if (kind == "browser-exited-during-start") config.scenario = Scenario::BrowserExitedDuringStart;
  if (kind == "late" || kind == "late-controller") {
    config.scenario = kind == "late" ? Scenario::Late : Scenario::LateController;
    config.failure = S_OK;
    config.delayMs = static_cast<UINT>(std::stoul(value.substr(colon + 1)));
  }
  return config;
}

// Reading again assigns into this same object, so a reference from CurrentScenario stays valid but
// shows the new scenario's values.
ScenarioConfig& MutableScenario() {
  static ScenarioConfig config = ReadScenario();
  return config;
}

bool webViewClosed = false;
// Counts script completions under SilentScript only, starting over whenever the scenario is read
// again.
int scriptsConfirmed = 0;

std::string Apartment() {
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  const HRESULT hr = CoGetApartmentType(&type, &qualifier);
  if (hr == CO_E_NOTINITIALIZED) return "none";
  if (FAILED(hr)) return "unknown " + Hex(hr);
  switch (type) {
    case APTTYPE_STA:
    case APTTYPE_MAINSTA:
      return "STA";
    case APTTYPE_MTA:
      return "MTA";
    case APTTYPE_NA:
      return "NA";
    default:
      return "other";
  }
}

// One string getter of the options object: its value, and whether the program handed it
// out as the caller-freed copy the runtime frees.
template <typename Options>
Json ReadOption(Options* options, HRESULT (STDMETHODCALLTYPE Options::*getter)(LPWSTR*)) {
  LPWSTR value = nullptr;
  const HRESULT hr = (options->*getter)(&value);
  Json read = {{"hr", Hex(hr)}, {"value", TextArg(value)}};
  if (value != nullptr) {
    // Only the answer 1 leads to a free. Memory from another allocator must not be given to
    // CoTaskMemFree, so with other answers the string is left alone.
    const int fromCoTaskMem = FromCoTaskMem(value);
    read["coTaskMem"] = fromCoTaskMem;
    if (fromCoTaskMem == 1) CoTaskMemFree(value);
  }
  return read;
}

// What the runtime reads from the program's options object before it starts.
Json ReadOptions(IUnknown* unknown, bool& usable) {
  usable = false;
  Json read = {{"event", "options"}};
  if (unknown == nullptr) {
    read["null"] = true;
    return read;
  }
  ICoreWebView2EnvironmentOptions* options = nullptr;
  HRESULT hr = unknown->QueryInterface(IID_ICoreWebView2EnvironmentOptions,
                                       reinterpret_cast<void**>(&options));
  read["queryOptions"] = Hex(hr);
  if (FAILED(hr) || options == nullptr) return read;

  read["additionalBrowserArguments"] =
      ReadOption(options, &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments);
  read["language"] = ReadOption(options, &ICoreWebView2EnvironmentOptions::get_Language);
  Json version =
      ReadOption(options, &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion);
  // Only a target version that came back as a string makes the options usable; CreateEnvironment
  // answers E_INVALIDARG otherwise.
  usable = !version["value"].is_null();
  read["targetCompatibleBrowserVersion"] = std::move(version);
  INT32 singleSignOn = 0;
  hr = options->get_AllowSingleSignOnUsingOSPrimaryAccount(&singleSignOn);
  read["allowSingleSignOn"] = {{"hr", Hex(hr)}, {"value", singleSignOn}};

  IUnknown* options2 = nullptr;
  hr = unknown->QueryInterface(IID_ICoreWebView2EnvironmentOptions2,
                               reinterpret_cast<void**>(&options2));
  read["queryOptions2"] = Hex(hr);
  if (options2 != nullptr) options2->Release();

  ICoreWebView2EnvironmentOptions8* options8 = nullptr;
  hr = unknown->QueryInterface(IID_ICoreWebView2EnvironmentOptions8,
                               reinterpret_cast<void**>(&options8));
  read["queryOptions8"] = Hex(hr);
  if (SUCCEEDED(hr) && options8 != nullptr) {
    COREWEBVIEW2_SCROLLBAR_STYLE style{};
    hr = options8->get_ScrollBarStyle(&style);
    read["scrollBarStyle"] = {{"hr", Hex(hr)}, {"value", static_cast<UINT32>(style)}};
    options8->Release();
  }
  options->Release();
  return read;
}

}  // namespace

const ScenarioConfig& CurrentScenario() { return MutableScenario(); }

// CreateEnvironment calls this each time, so a changed variable takes effect with the next
// environment, and the closed flag and script count start afresh.
void ReadScenarioAgain() {
  MutableScenario() = ReadScenario();
  webViewClosed = false;
  scriptsConfirmed = 0;
}

bool WebViewClosed() { return webViewClosed; }
void NoteWebViewClosed() { webViewClosed = true; }

// Decides whether a completion is withheld, delayed or queued normally. It compares the text of
// the kind: "environment", "controller" or "script".
void PostCompletion(const char* which, std::function<void()> completion) {
  const ScenarioConfig& scenario = CurrentScenario();
  const std::string_view kind = which;
  const bool script = kind == "script";
  // The short-circuit raises the counter only for script completions under SilentScript. The first
  // three run, the fourth is withheld, and later ones run again.
  const bool silent =
      (scenario.scenario == Scenario::SilentEnvironment && kind == "environment") ||
      (scenario.scenario == Scenario::SilentController && kind == "controller") ||
      (scenario.scenario == Scenario::SilentScript && script && ++scriptsConfirmed == 4);
  if (silent) {
    // Held, never run: what it holds stays alive, as with a runtime that hangs.
    Log({{"event", "completion-withheld"}, {"of", which}});
    new std::function<void()>(std::move(completion));
    return;
  }
  const bool late = scenario.scenario == Scenario::Late ||
                    (scenario.scenario == Scenario::LateController && kind == "controller");
  if (late) {
    PostTimer(std::move(completion), scenario.delayMs);
  } else {
    Post(std::move(completion));
  }
}

HINSTANCE Module() { return module; }

// The task doesn't run inside the caller; it waits until the thread's message loop delivers the
// message.
void Post(std::function<void()> task) {
  tasks.push_back(std::move(task));
  PostMessageW(dispatcher, kRunTask, 0, 0);
}

// The task is queued before the message is posted, so the dispatcher finds it even if it wakes at
// once.
void PostFromAnyThread(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(foreignMutex);
    foreignTasks.push_back(std::move(task));
  }
  PostMessageW(dispatcher, kRunForeignTask, 0, 0);
}

// The returned id is what CancelTimer takes. Cancelling after the timer has fired finds no entry
// and changes nothing.
UINT_PTR PostTimer(std::function<void()> task, UINT delayMs) {
  const UINT_PTR id = nextTimer++;
  timers[id] = std::move(task);
  SetTimer(dispatcher, id, delayMs, nullptr);
  return id;
}

void CancelTimer(UINT_PTR timer) {
  KillTimer(dispatcher, timer);
  timers.erase(timer);
}

// The window fills the parent's client area and is created without WS_VISIBLE, so the caller
// decides when to show it.
HWND CreateViewWindow(HWND parent, const wchar_t* className) {
  RegisterClassOnce(className, DefWindowProcW);
  RECT client{};
  GetClientRect(parent, &client);
  return CreateWindowExW(0, className, L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, client.right,
                         client.bottom, parent, nullptr, module, nullptr);
}

// Bad arguments and FailEnvironmentCall are answered by the return value, without invoking the
// handler. Other failures return S_OK here and reach the handler later.
HRESULT CreateEnvironment(const char* entry, Json arguments, IUnknown* options,
                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  EnsureDispatcher();
  ReopenLog();
  ReadScenarioAgain();
  const ScenarioConfig& scenario = CurrentScenario();
  wchar_t modulePath[MAX_PATH];
  GetModuleFileNameW(module, modulePath, MAX_PATH);

  Json call = {{"call", entry}};
  call.update(arguments);
  call["module"] = Utf8(modulePath);
  call["scenario"] = scenario.name;
  call["apartment"] = Apartment();
  if (arguments.contains("userDataFolder") && arguments["userDataFolder"].is_string()) {
    // A missing path yields INVALID_FILE_ATTRIBUTES, which has all bits set, so the directory bit
    // alone would wrongly say that the folder exists.
    const DWORD attributes =
        GetFileAttributesW(Wide(arguments["userDataFolder"].get<std::string>()).c_str());
    call["userDataFolderExists"] =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }

  bool usable = false;
  Json read = ReadOptions(options, usable);
  HRESULT hr = S_OK;
  // The order sets which error wins: a null handler, then missing options or version, then the
  // scenario's failure.
  if (handler == nullptr)
    hr = E_POINTER;
  else if (!usable)
    hr = E_INVALIDARG;  // the runtime needs a target version
  else if (scenario.scenario == Scenario::FailEnvironmentCall)
    hr = scenario.failure;
  call["hr"] = Hex(hr);
  Log(std::move(call));
  Log(read);
  if (FAILED(hr)) return hr;

  // Survives a new reading of the scenario. FailEnvironmentOnce fails the accepted call that sees
  // 0, and the next one sees 1 and goes through.
  static int creations = 0;
  // After a browser death, the old browser holds the user-data folder until it has exited.
  const bool folderBusy =
      scenario.scenario == Scenario::BrowserExitedBusy && Environment::ExitPending();
  const bool fail = scenario.scenario == Scenario::FailEnvironment ||
                    (scenario.scenario == Scenario::FailEnvironmentOnce && creations == 0) ||
                    folderBusy;
  ++creations;
  BrowserStart start;
  const auto text = [](const Json& value) {
    return value.is_string() ? Wide(value.get<std::string>()) : std::wstring();
  };
  start.userDataFolder = text(arguments.value("userDataFolder", Json()));
  const auto option = [&read, &text](const char* name) {
    const auto found = read.find(name);
    if (found == read.end() || !found->is_object()) return std::wstring();
    return text(found->value("value", Json()));
  };
  start.browserArguments = option("additionalBrowserArguments");
  start.language = option("language");
  start.targetVersion = option("targetCompatibleBrowserVersion");
  // The program may drop its handler once this call returns, so this reference keeps it until the
  // completion has invoked it.
  handler->AddRef();
  const HRESULT failure = folderBusy ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : scenario.failure;
  // The outcome is copied into the callback because another CreateEnvironment may replace the
  // shared scenario before it runs.
  StartBrowser(start, [handler, failure, fail](HRESULT started) {
    PostCompletion("environment", [handler, failure, fail, started] {
      // A failure chosen by the scenario outranks the browser's own result, even when the browser
      // started well.
      const bool failed = fail || FAILED(started);
      Environment* environment = failed ? nullptr : new Environment();
      const HRESULT result = fail ? failure : started;
      Log({{"event", "completion"}, {"of", "CreateEnvironment"}, {"hr", Hex(result)}});
      const HRESULT returned = handler->Invoke(result, environment);
      Log({{"event", "handler-returned"}, {"name", "CreateEnvironment"}, {"hr", Hex(returned)}});
      // Drops the reference held during Invoke; a handler that keeps the environment must have
      // taken its own.
      if (environment != nullptr) environment->Release();
      handler->Release();
    });
  });
  return S_OK;
}

}  // namespace valdenne::tests::standin

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  using namespace valdenne::tests::standin;
  if (reason == DLL_PROCESS_ATTACH) {
    module = instance;
    DisableThreadLibraryCalls(instance);
  } else if (reason == DLL_PROCESS_DETACH) {
    ProcessEnding();
  }
  if (reason == DLL_PROCESS_DETACH && LogOpen()) {
    Log({{"event", "live-at-unload"}, {"live", Tracked::LiveObjects()}});
    // On detach, Windows passes a non-null reserved when the process is ending and null when the
    // library is being unloaded.
    CloseLog(reserved != nullptr ? "process-exit" : "unload");
  }
  return TRUE;
}
