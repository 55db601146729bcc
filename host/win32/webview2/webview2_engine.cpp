#include "host/win32/webview2/webview2_engine.h"

#include <windows.h>
// After windows.h.
#include <objbase.h>

#include <memory>
#include <utility>

#include "host/resolver_guard.h"
#include "host/web_view_environment.h"
#include "host/win32/webview2/com.h"
#include "host/win32/webview2/completion_wait.h"
#include "host/win32/webview2/web_view.h"
#include "host/win32/webview2/webview2_sdk.h"
#include "host/win32/win32_util.h"

namespace valdenne::host::win32::webview2 {

namespace {

using EnvironmentCompleted = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                     HRESULT, ICoreWebView2Environment*>;
// The options the environment is created with. The runtime queries it for the option
// interfaces it knows; those not implemented here answer E_NOINTERFACE.
class Options final
    : public ComObject<ICoreWebView2EnvironmentOptions, ICoreWebView2EnvironmentOptions8> {
 public:
  // The object is reference-counted, so it is handed out only as a ComPtr and never deleted
  // directly; the private constructor enforces this.
  static ComPtr<ICoreWebView2EnvironmentOptions> Create(const EnvironmentOptions& options) {
    return ComPtr<ICoreWebView2EnvironmentOptions>::Adopt(new Options(options));
  }

  // The string getters return a copy that belongs to the caller, as COM requires of strings passed
  // out, so later changes to the member don't reach it.
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return CopyForCaller(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    // Null counts as empty, since assigning a null pointer to a std::wstring is undefined
    // behaviour. The other string setters do the same.
    arguments_ = value != nullptr ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
    return CopyForCaller(language_, value);
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    language_ = value != nullptr ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return CopyForCaller(targetVersion_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    targetVersion_ = value != nullptr ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(INT32* allow) override {
    if (allow == nullptr) return E_POINTER;
    *allow = singleSignOn_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(INT32 allow) override {
    singleSignOn_ = allow;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ScrollBarStyle(COREWEBVIEW2_SCROLLBAR_STYLE* value) override {
    if (value == nullptr) return E_POINTER;
    *value = scrollBarStyle_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ScrollBarStyle(COREWEBVIEW2_SCROLLBAR_STYLE value) override {
    scrollBarStyle_ = value;
    return S_OK;
  }

 private:
  explicit Options(const EnvironmentOptions& options)
      : arguments_(Utf8ToWide(options.additionalBrowserArguments)),
        language_(Utf8ToWide(options.language)),
        targetVersion_(Utf8ToWide(options.targetCompatibleBrowserVersion)) {
    // Has no default case, so compilers that check switches over enums can point out a style added
    // later. Until it is handled here, such a style leaves the member at its default.
    switch (options.scrollBarStyle) {
      case config::ScrollBarStyle::Default:
        scrollBarStyle_ = COREWEBVIEW2_SCROLLBAR_STYLE_DEFAULT;
        break;
      case config::ScrollBarStyle::FluentOverlay:
        scrollBarStyle_ = COREWEBVIEW2_SCROLLBAR_STYLE_FLUENT_OVERLAY;
        break;
    }
  }

  std::wstring arguments_;
  std::wstring language_;
  std::wstring targetVersion_;
  // Not taken from EnvironmentOptions: it stays FALSE unless someone calls the setter.
  INT32 singleSignOn_ = FALSE;
  COREWEBVIEW2_SCROLLBAR_STYLE scrollBarStyle_ = COREWEBVIEW2_SCROLLBAR_STYLE_DEFAULT;
};

// The runtime's DLL, loaded by its full path once and kept for the life of the process:
// objects it made may be released by the runtime at any time.
Result<HMODULE> LoadRuntimeDll(const std::wstring& path) {
  // The flags limit the search for the DLL's own dependencies to its folder and System32, leaving
  // out the current directory and PATH. The first flag requires a full path. Loading the same path
  // again returns the module already in the process, so a second environment costs no second copy.
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    return HresultError("the WebView2 runtime's " + WideToUtf8(path) + " could not be loaded",
                        HRESULT_FROM_WIN32(GetLastError()));
  }
  return module;
}

// A runtime update removes the version folder the start-up lookup found: creation then
// fails with this, and a fresh lookup finds the version that replaced it.
constexpr HRESULT kVersionFolderRemoved = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// A browser that still runs on the user-data folder (the one that just died, still
// exiting) refuses a new environment with this until its process group is gone.
constexpr HRESULT kFolderInUse = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
// How long a new environment waits for the old browser to let go of the folder.
constexpr std::chrono::milliseconds kOldBrowserExit{2000};

// One creation of the environment from `runtime`. `completionFailure` receives the HRESULT
// of a completion that reported a failure, and stays S_OK when creation failed otherwise.
// `userDataFolder` is the program's; `options` carry its arguments.
Result<ComPtr<ICoreWebView2Environment>> CreateEnvironment(
    const WebView2Runtime& runtime, const std::optional<std::string>& browserExecutableFolder,
    const std::string& userDataFolder, const EnvironmentOptions& options,
    std::chrono::milliseconds deadline, HRESULT& completionFailure) {
  completionFailure = S_OK;
  Result<HMODULE> module = LoadRuntimeDll(runtime.dllPath());
  if (!module) return std::move(module).take_error();

  auto completion = std::make_shared<Completion<ComPtr<ICoreWebView2Environment>>>();
  auto handler =
      EnvironmentCompleted::Create([completion](HRESULT result, ICoreWebView2Environment* created) {
        completion->result = result;
        completion->value = ComPtr<ICoreWebView2Environment>(created);
        completion->done = true;
        return S_OK;
      });

  // The strings and the options stay alive until the completion: Microsoft's loader keeps
  // what it was handed to call the runtime a second time after a failed completion.
  const std::optional<std::wstring> folder =
      browserExecutableFolder ? std::optional(Utf8ToWide(*browserExecutableFolder)) : std::nullopt;
  const std::wstring data = Utf8ToWide(userDataFolder);
  auto ownOptions = Options::Create(options);
  if (Result<void> started =
          runtime.StartEnvironment(*module, folder, data, ownOptions.get(), handler.get());
      !started) {
    return std::move(started).take_error();
  }
  if (Result<void> waited = WaitFor(completion->done, "the WebView2 environment", deadline);
      !waited) {
    return std::move(waited).take_error();
  }
  ComPtr<ICoreWebView2Environment> environment = std::move(completion->value);
  if (FAILED(completion->result) || !environment) {
    completionFailure = FAILED(completion->result) ? completion->result : E_POINTER;
    return HresultError("the WebView2 environment could not be created", completionFailure);
  }
  return environment;
}

}  // namespace

WebView2Engine::WebView2Engine(Result<std::shared_ptr<const WebView2Runtime>> runtime,
                               std::chrono::milliseconds completionDeadline)
    : runtime_(std::move(runtime)), deadline_(completionDeadline) {
  // WebView2 lives in a single-threaded apartment; OLE's later initialisation for drag and
  // drop joins it.
  apartmentEntered_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

WebView2Engine::~WebView2Engine() {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
  // Its subscription goes while the apartment still stands.
  lastBrowser_.reset();
  if (apartmentEntered_) CoUninitialize();
}

Result<std::string> WebView2Engine::GetAvailableCoreWebView2BrowserVersionString() {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
  if (!runtime_) return runtime_.error();
  return (*runtime_)->version();
}

Result<std::unique_ptr<CoreWebView2Environment>>
WebView2Engine::CreateCoreWebView2EnvironmentWithOptions(
    const std::optional<std::string>& browserExecutableFolder,
    const std::optional<std::string>& userDataFolder, const EnvironmentOptions& options) {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
  if (!runtime_) return runtime_.error();
  if (!apartmentEntered_) {
    return Error{"the main thread could not enter a single-threaded apartment for WebView2"};
  }
  // The runtime never gets a null folder: it would choose one on its own.
  std::string data = userDataFolder.value_or("");
  if (data.empty()) {
    data = DefaultUserDataFolder(WideToUtf8(ProgramPath()));
    if (Result<void> made = CreateUserDataFolder(data); !made) return std::move(made).take_error();
  }

  // The runtime appends this variable to the options' arguments itself.
  constexpr wchar_t kVariable[] = L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
  const std::optional<std::wstring> variable = EnvironmentValue(kVariable);
  GuardedArguments guarded =
      GuardShellHosts(options.additionalBrowserArguments,
                      variable ? std::optional(WideToUtf8(*variable)) : std::nullopt);
  if (guarded.variable) SetEnvironmentVariableW(kVariable, Utf8ToWide(*guarded.variable).c_str());
  EnvironmentOptions ownOptions = options;
  ownOptions.additionalBrowserArguments = std::move(guarded.arguments);

  HRESULT completionFailure = S_OK;
  Result<ComPtr<ICoreWebView2Environment>> environment = CreateEnvironment(
      **runtime_, browserExecutableFolder, data, ownOptions, deadline_, completionFailure);
  // Microsoft's loader calls the runtime a second time when its completion reports a
  // failure, and so does the program's own lookup; through the loader, the loader's retry
  // is the only one.
  if (!environment && (*runtime_)->ProgramRetriesFailedCompletion() && FAILED(completionFailure)) {
    if (completionFailure == kVersionFolderRemoved) {
      runtime_ = FindWebView2Runtime();
      if (!runtime_) return runtime_.error();
    }
    environment = CreateEnvironment(**runtime_, browserExecutableFolder, data, ownOptions,
                                    deadline_, completionFailure);
  }
  // The previous environment's browser is still exiting: wait for it once, then try again.
  if (!environment && completionFailure == kFolderInUse && lastBrowser_) {
    if (!lastBrowser_->exited) {
      (void)WaitFor(lastBrowser_->exited, "the old browser's exit", kOldBrowserExit);
    }
    environment = CreateEnvironment(**runtime_, browserExecutableFolder, data, options, deadline_,
                                    completionFailure);
  }
  if (!environment) return std::move(environment).take_error();
  lastBrowser_ = std::make_shared<BrowserProcessState>();
  return WrapEnvironment(std::move(*environment), deadline_, lastBrowser_);
}

}  // namespace valdenne::host::win32::webview2
