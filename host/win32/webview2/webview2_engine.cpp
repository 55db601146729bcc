#include "host/win32/webview2/webview2_engine.h"

#include <windows.h>
// After windows.h.
#include <objbase.h>
#include <shlwapi.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "host/web_view_environment.h"
#include "host/webview2_runtime_search.h"
#include "host/win32/webview2/com.h"
#include "host/win32/webview2/webview2_interfaces.h"
#include "host/win32/win32_util.h"

namespace valdenne::host::win32::webview2 {

namespace {

using EnvironmentCompleted = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                     HRESULT, ICoreWebView2Environment*>;
using ControllerCompleted = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                    HRESULT, ICoreWebView2Controller*>;
using ScriptAdded =
    Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using ScriptExecuted = Handler<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>;
using ResourceRequested = Handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                  ICoreWebView2WebResourceRequestedEventArgs*>;
using MessageReceived = Handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                ICoreWebView2WebMessageReceivedEventArgs*>;
using NavigationStarting = Handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                   ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowRequested = Handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                   ICoreWebView2NewWindowRequestedEventArgs*>;
using WindowCloseRequested =
    Handler<ICoreWebView2WindowCloseRequestedEventHandler, ICoreWebView2*, IUnknown*>;

// The exports the engine calls, as the runtime and Microsoft's loader have them.
using CreateWithLoaderFn = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
using CreateInternalFn = HRESULT(STDAPICALLTYPE*)(
    bool checkRunningInstance, int runtimeType, PCWSTR userDataFolder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

constexpr int kInstalledRuntime = 0;
constexpr int kFixedRuntime = 1;

Error HresultError(std::string_view what, HRESULT result) {
  return Error{std::string(what) + " (HRESULT " + HResultText(result) + ")"};
}

Result<void> Check(HRESULT result, std::string_view what) {
  if (FAILED(result)) return HresultError(what, result);
  return {};
}

// What a completion handler delivers. The handler shares it: the runtime may still call
// the handler after a wait has given up.
template <typename Value>
struct Completion {
  bool done = false;
  HRESULT result = E_FAIL;
  Value value{};
};

// Pumps this thread's messages until `done` is set: WebView2 delivers completions through
// the message loop, and the windows stay responsive meanwhile. A WM_QUIT taken off the
// queue here is posted again, so that the outer loop ends as well.
Result<void> WaitFor(const bool& done, std::string_view what) {
  MSG message;
  while (!done) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == -1)
      return LastOsError("the message loop failed while waiting for " + std::string(what));
    if (got == 0) {
      PostQuitMessage(static_cast<int>(message.wParam));
      return Error{"the program was asked to quit while waiting for " + std::string(what)};
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return {};
}

// The options the environment is created with. The runtime queries it for the option
// interfaces it knows; those not implemented here answer E_NOINTERFACE.
class Options final
    : public ComObject<ICoreWebView2EnvironmentOptions, ICoreWebView2EnvironmentOptions8> {
 public:
  static ComPtr<ICoreWebView2EnvironmentOptions> Create(const EnvironmentOptions& options) {
    return ComPtr<ICoreWebView2EnvironmentOptions>::Adopt(new Options(options));
  }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return CopyForCaller(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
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
  INT32 singleSignOn_ = FALSE;
  COREWEBVIEW2_SCROLLBAR_STYLE scrollBarStyle_ = COREWEBVIEW2_SCROLLBAR_STYLE_DEFAULT;
};

class Settings final : public CoreWebView2Settings {
 public:
  explicit Settings(ComPtr<ICoreWebView2Settings> settings)
      : settings_(std::move(settings)),
        settings2_(settings_.As<ICoreWebView2Settings2>()),
        settings3_(settings_.As<ICoreWebView2Settings3>()),
        settings4_(settings_.As<ICoreWebView2Settings4>()),
        settings5_(settings_.As<ICoreWebView2Settings5>()),
        settings6_(settings_.As<ICoreWebView2Settings6>()),
        settings9_(settings_.As<ICoreWebView2Settings9>()) {}

  bool Supports(Extension extension) const override {
    switch (extension) {
      case Extension::Settings2:
        return static_cast<bool>(settings2_);
      case Extension::Settings3:
        return static_cast<bool>(settings3_);
      case Extension::Settings4:
        return static_cast<bool>(settings4_);
      case Extension::Settings5:
        return static_cast<bool>(settings5_);
      case Extension::Settings6:
        return static_cast<bool>(settings6_);
      case Extension::Settings9:
        return static_cast<bool>(settings9_);
    }
    return false;
  }

  Result<void> put_IsStatusBarEnabled(bool enabled) override {
    return Put(settings_, &ICoreWebView2Settings::put_IsStatusBarEnabled, enabled,
               "put_IsStatusBarEnabled");
  }
  Result<void> put_AreDefaultContextMenusEnabled(bool enabled) override {
    return Put(settings_, &ICoreWebView2Settings::put_AreDefaultContextMenusEnabled, enabled,
               "put_AreDefaultContextMenusEnabled");
  }
  Result<void> put_IsZoomControlEnabled(bool enabled) override {
    return Put(settings_, &ICoreWebView2Settings::put_IsZoomControlEnabled, enabled,
               "put_IsZoomControlEnabled");
  }
  Result<void> put_AreDevToolsEnabled(bool enabled) override {
    return Put(settings_, &ICoreWebView2Settings::put_AreDevToolsEnabled, enabled,
               "put_AreDevToolsEnabled");
  }
  Result<void> put_IsScriptEnabled(bool enabled) override {
    return Put(settings_, &ICoreWebView2Settings::put_IsScriptEnabled, enabled,
               "put_IsScriptEnabled");
  }
  Result<void> put_UserAgent(const std::string& userAgent) override {
    if (!settings2_) return Error{"this WebView2 runtime can't set the user agent"};
    return Check(settings2_->put_UserAgent(Utf8ToWide(userAgent).c_str()), "put_UserAgent");
  }
  Result<void> put_AreBrowserAcceleratorKeysEnabled(bool enabled) override {
    return Put(settings3_, &ICoreWebView2Settings3::put_AreBrowserAcceleratorKeysEnabled, enabled,
               "put_AreBrowserAcceleratorKeysEnabled");
  }
  Result<void> put_IsGeneralAutofillEnabled(bool enabled) override {
    return Put(settings4_, &ICoreWebView2Settings4::put_IsGeneralAutofillEnabled, enabled,
               "put_IsGeneralAutofillEnabled");
  }
  Result<void> put_IsPinchZoomEnabled(bool enabled) override {
    return Put(settings5_, &ICoreWebView2Settings5::put_IsPinchZoomEnabled, enabled,
               "put_IsPinchZoomEnabled");
  }
  Result<void> put_IsSwipeNavigationEnabled(bool enabled) override {
    return Put(settings6_, &ICoreWebView2Settings6::put_IsSwipeNavigationEnabled, enabled,
               "put_IsSwipeNavigationEnabled");
  }
  Result<void> put_IsNonClientRegionSupportEnabled(bool enabled) override {
    return Put(settings9_, &ICoreWebView2Settings9::put_IsNonClientRegionSupportEnabled, enabled,
               "put_IsNonClientRegionSupportEnabled");
  }

 private:
  template <typename Interface, typename Method>
  static Result<void> Put(const ComPtr<Interface>& settings, Method method, bool enabled,
                          std::string_view name) {
    if (!settings) return Error{"this WebView2 runtime lacks " + std::string(name)};
    return Check((settings.get()->*method)(enabled ? TRUE : FALSE), name);
  }

  ComPtr<ICoreWebView2Settings> settings_;
  ComPtr<ICoreWebView2Settings2> settings2_;
  ComPtr<ICoreWebView2Settings3> settings3_;
  ComPtr<ICoreWebView2Settings4> settings4_;
  ComPtr<ICoreWebView2Settings5> settings5_;
  ComPtr<ICoreWebView2Settings6> settings6_;
  ComPtr<ICoreWebView2Settings9> settings9_;
};

// Requests the host left unanswered (a wrong key): their deferrals are held, never
// completed, until the web view goes, so that the page's call stays pending rather than
// going on to the network.
struct HeldRequest {
  ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args;
  ComPtr<ICoreWebView2Deferral> deferral;
};
using HeldRequests = std::vector<HeldRequest>;

class Deferral final : public WebResourceDeferral {
 public:
  Deferral(ComPtr<ICoreWebView2Environment> environment,
           ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args,
           ComPtr<ICoreWebView2Deferral> deferral, std::weak_ptr<HeldRequests> held)
      : environment_(std::move(environment)),
        args_(std::move(args)),
        deferral_(std::move(deferral)),
        held_(std::move(held)) {}

  ~Deferral() override {
    if (completed_) return;
    if (auto held = held_.lock()) held->push_back({std::move(args_), std::move(deferral_)});
  }

  void Complete(HttpResponse response) override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
    if (std::exchange(completed_, true)) return;
    ComPtr<IStream> body;
    if (!response.body.empty()) {
      body = ComPtr<IStream>::Adopt(
          SHCreateMemStream(reinterpret_cast<const BYTE*>(response.body.data()),
                            static_cast<UINT>(response.body.size())));
    }
    std::wstring headers;
    for (const HttpHeader& header : response.headers) {
      if (!headers.empty()) headers += L"\r\n";
      headers += Utf8ToWide(header.name) + L": " + Utf8ToWide(header.value);
    }
    ComPtr<ICoreWebView2WebResourceResponse> created;
    const HRESULT result = environment_->CreateWebResourceResponse(
        body.get(), response.status, Utf8ToWide(response.reasonPhrase).c_str(), headers.c_str(),
        created.Put());
    if (SUCCEEDED(result)) args_->put_Response(created.get());
    // Completed even when the response couldn't be made: the runtime then answers the
    // request itself rather than leaving the page waiting.
    deferral_->Complete();
  }

 private:
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args_;
  ComPtr<ICoreWebView2Deferral> deferral_;
  std::weak_ptr<HeldRequests> held_;
  bool completed_ = false;
  base::ThreadChecker thread_;
};

// Method, URL, every header and the whole body, read in blocks of 1024 bytes.
Result<HttpRequest> ConvertRequest(ICoreWebView2WebResourceRequest* request) {
  HttpRequest converted;
  CoTaskString uri;
  if (Result<void> read = Check(request->get_uri(uri.Put()), "the request's URL could not be read");
      !read) {
    return std::move(read).take_error();
  }
  converted.url = uri.Utf8();
  CoTaskString method;
  if (Result<void> read =
          Check(request->get_Method(method.Put()), "the request's method could not be read");
      !read) {
    return std::move(read).take_error();
  }
  converted.method = method.Utf8();

  ComPtr<ICoreWebView2HttpRequestHeaders> headers;
  ComPtr<ICoreWebView2HttpHeadersCollectionIterator> iterator;
  HRESULT result = request->get_Headers(headers.Put());
  if (SUCCEEDED(result) && headers) result = headers->GetIterator(iterator.Put());
  if (FAILED(result) || !iterator) {
    return HresultError("the request's headers could not be read",
                        FAILED(result) ? result : E_POINTER);
  }
  INT32 hasCurrent = FALSE;
  result = iterator->get_HasCurrentHeader(&hasCurrent);
  while (SUCCEEDED(result) && hasCurrent) {
    CoTaskString name;
    CoTaskString value;
    result = iterator->GetCurrentHeader(name.Put(), value.Put());
    if (FAILED(result)) break;
    converted.headers.push_back({name.Utf8(), value.Utf8()});
    INT32 hasNext = FALSE;
    result = iterator->MoveNext(&hasNext);
    hasCurrent = hasNext;
  }
  if (FAILED(result)) return HresultError("the request's headers could not be read", result);

  ComPtr<IStream> content;
  result = request->get_Content(content.Put());
  if (FAILED(result)) return HresultError("the request body could not be read", result);
  if (content) {
    char block[1024];
    for (;;) {
      ULONG read = 0;
      result = content->Read(block, sizeof block, &read);
      if (FAILED(result)) return HresultError("the request body could not be read", result);
      if (read == 0) break;
      converted.body.append(block, read);
    }
  }
  return converted;
}

// One event registration, removed when the web view goes.
struct Registration {
  HRESULT (STDMETHODCALLTYPE ICoreWebView2::*remove)(EventRegistrationToken) = nullptr;
  EventRegistrationToken token{};
};

class WebView final : public CoreWebView2 {
 public:
  WebView(ComPtr<ICoreWebView2Environment> environment, ComPtr<ICoreWebView2> webView,
          ComPtr<ICoreWebView2Settings> settings)
      : environment_(std::move(environment)),
        webView_(std::move(webView)),
        settings_(std::move(settings)) {
    Subscribe();
  }
  ~WebView() override { Detach(); }

  // The web view stops reporting to the host: handlers removed, held requests let go.
  void Detach() {
    for (const Registration& registration : registrations_) {
      (webView_.get()->*registration.remove)(registration.token);
    }
    registrations_.clear();
    held_->clear();
  }

  CoreWebView2Settings& get_Settings() override { return settings_; }

  Result<void> AddScriptToExecuteOnDocumentCreated(const std::string& script) override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
    auto completion = std::make_shared<Completion<bool>>();
    auto handler = ScriptAdded::Create([completion](HRESULT result, LPCWSTR) {
      completion->result = result;
      completion->done = true;
      return S_OK;
    });
    if (Result<void> added = Check(webView_->AddScriptToExecuteOnDocumentCreated(
                                       Utf8ToWide(script).c_str(), handler.get()),
                                   "AddScriptToExecuteOnDocumentCreated");
        !added) {
      return added;
    }
    if (Result<void> waited = WaitFor(completion->done, "a script to be added"); !waited) {
      return waited;
    }
    return Check(completion->result, "AddScriptToExecuteOnDocumentCreated");
  }

  Result<void> AddWebResourceRequestedFilter(const std::string& uriWildcard) override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
    const std::wstring uri = Utf8ToWide(uriWildcard);
    // Newer runtimes tell source kinds apart; all of them are the shell's, workers too.
    if (auto withSourceKinds = webView_.As<ICoreWebView2_22>()) {
      return Check(withSourceKinds->AddWebResourceRequestedFilterWithRequestSourceKinds(
                       uri.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                       COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL),
                   "AddWebResourceRequestedFilterWithRequestSourceKinds");
    }
    return Check(
        webView_->AddWebResourceRequestedFilter(uri.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
        "AddWebResourceRequestedFilter");
  }

  Result<void> Navigate(const std::string& uri) override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
    return Check(webView_->Navigate(Utf8ToWide(uri).c_str()), "Navigate");
  }

  void ExecuteScript(const std::string& script) override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
    // The result is not awaited; the handler is there for runtimes that want one.
    auto ignored = ScriptExecuted::Create([](HRESULT, LPCWSTR) { return S_OK; });
    webView_->ExecuteScript(Utf8ToWide(script).c_str(), ignored.get());
  }

  // The runtime's events are subscribed to once, when the web view is made; these set
  // what the host does with them.
  void add_WebResourceRequested(std::function<void(WebResourceRequestedArgs&)> handler) override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
    onResource_ = std::move(handler);
  }
  void add_WebMessageReceived(std::function<void(const WebMessageReceivedArgs&)> handler) override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
    onMessage_ = std::move(handler);
  }
  void add_NavigationStarting(std::function<void(NavigationStartingArgs&)> handler) override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
    onNavigation_ = std::move(handler);
  }
  void add_NewWindowRequested(std::function<void(NewWindowRequestedArgs&)> handler) override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
    onNewWindow_ = std::move(handler);
  }
  void add_WindowCloseRequested(std::function<void()> handler) override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
    onClose_ = std::move(handler);
  }

 private:
  void Subscribe() {
    Register(&ICoreWebView2::add_WebResourceRequested, &ICoreWebView2::remove_WebResourceRequested,
             ResourceRequested::Create(
                 [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                   OnResourceRequested(args);
                   return S_OK;
                 }));
    Register(&ICoreWebView2::add_WebMessageReceived, &ICoreWebView2::remove_WebMessageReceived,
             MessageReceived::Create(
                 [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                   // Only text messages reach the bridge; anything else is no call of its.
                   CoTaskString message;
                   if (!onMessage_ || FAILED(args->TryGetWebMessageAsString(message.Put()))) {
                     return S_OK;
                   }
                   CoTaskString source;
                   args->get_Source(source.Put());
                   onMessage_(WebMessageReceivedArgs{message.Utf8(), source.Utf8()});
                   return S_OK;
                 }));
    Register(&ICoreWebView2::add_NavigationStarting, &ICoreWebView2::remove_NavigationStarting,
             NavigationStarting::Create(
                 [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                   if (!onNavigation_) return S_OK;
                   CoTaskString uri;
                   args->get_uri(uri.Put());
                   INT32 redirected = FALSE;
                   args->get_IsRedirected(&redirected);
                   NavigationStartingArgs navigation{uri.Utf8(), redirected != FALSE, false};
                   onNavigation_(navigation);
                   if (navigation.cancel) args->put_Cancel(TRUE);
                   return S_OK;
                 }));
    Register(&ICoreWebView2::add_NewWindowRequested, &ICoreWebView2::remove_NewWindowRequested,
             NewWindowRequested::Create(
                 [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                   if (!onNewWindow_) return S_OK;
                   CoTaskString uri;
                   args->get_uri(uri.Put());
                   NewWindowRequestedArgs request{uri.Utf8(), false};
                   onNewWindow_(request);
                   // Left alone, the runtime's default applies.
                   if (request.handled) args->put_Handled(TRUE);
                   return S_OK;
                 }));
    Register(&ICoreWebView2::add_WindowCloseRequested, &ICoreWebView2::remove_WindowCloseRequested,
             WindowCloseRequested::Create([this](ICoreWebView2*, IUnknown*) {
               if (onClose_) onClose_();
               return S_OK;
             }));
  }

  template <typename HandlerInterface>
  void Register(HRESULT (STDMETHODCALLTYPE ICoreWebView2::*add)(HandlerInterface*,
                                                                EventRegistrationToken*),
                HRESULT (STDMETHODCALLTYPE ICoreWebView2::*remove)(EventRegistrationToken),
                const ComPtr<HandlerInterface>& handler) {
    Registration registration{remove, {}};
    if (SUCCEEDED((webView_.get()->*add)(handler.get(), &registration.token))) {
      registrations_.push_back(registration);
    }
  }

  void OnResourceRequested(ICoreWebView2WebResourceRequestedEventArgs* args) {
    if (!onResource_) return;
    ComPtr<ICoreWebView2Deferral> deferral;
    // Without a deferral the answer can't wait for the host; the runtime then goes on
    // with the request as if nothing had intercepted it.
    if (FAILED(args->GetDeferral(deferral.Put())) || !deferral) return;
    ComPtr<ICoreWebView2WebResourceRequest> request;
    Result<HttpRequest> converted = Error{"the request could not be read"};
    if (const HRESULT result = args->get_Request(request.Put()); FAILED(result) || !request) {
      converted =
          HresultError("the request could not be read", FAILED(result) ? result : E_POINTER);
    } else {
      converted = ConvertRequest(request.get());
    }
    WebResourceRequestedArgs forHost{
        std::move(converted),
        std::make_unique<Deferral>(environment_, ComPtr(args), std::move(deferral), held_)};
    onResource_(forHost);
  }

  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2> webView_;
  Settings settings_;
  std::vector<Registration> registrations_;
  std::shared_ptr<HeldRequests> held_ = std::make_shared<HeldRequests>();

  std::function<void(WebResourceRequestedArgs&)> onResource_;
  std::function<void(const WebMessageReceivedArgs&)> onMessage_;
  std::function<void(NavigationStartingArgs&)> onNavigation_;
  std::function<void(NewWindowRequestedArgs&)> onNewWindow_;
  std::function<void()> onClose_;
  base::ThreadChecker thread_;
};

class Controller final : public CoreWebView2Controller {
 public:
  Controller(ComPtr<ICoreWebView2Controller> controller, std::unique_ptr<WebView> webView)
      : controller_(std::move(controller)), webView_(std::move(webView)) {}
  // A controller let go without Close() (a creation that failed half-way) is closed here,
  // before its window goes.
  ~Controller() override { Close(); }

  CoreWebView2& get_CoreWebView2() override { return *webView_; }

  Result<void> put_Bounds(const Rect& bounds) override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
    if (closed_) return Error{"the web view is closed"};
    const RECT rect{bounds.x, bounds.y, bounds.x + bounds.width, bounds.y + bounds.height};
    return Check(controller_->put_Bounds(rect), "put_Bounds");
  }
  Result<void> put_IsVisible(bool visible) override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
    if (closed_) return Error{"the web view is closed"};
    return Check(controller_->put_IsVisible(visible ? TRUE : FALSE), "put_IsVisible");
  }
  Result<void> NotifyParentWindowPositionChanged() override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
    if (closed_) return Error{"the web view is closed"};
    return Check(controller_->NotifyParentWindowPositionChanged(),
                 "NotifyParentWindowPositionChanged");
  }
  Result<void> MoveFocus(MoveFocusReason reason) override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
    if (closed_) return Error{"the web view is closed"};
    COREWEBVIEW2_MOVE_FOCUS_REASON native = COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC;
    switch (reason) {
      case MoveFocusReason::Programmatic:
        break;
      case MoveFocusReason::Next:
        native = COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT;
        break;
      case MoveFocusReason::Previous:
        native = COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS;
        break;
    }
    return Check(controller_->MoveFocus(native), "MoveFocus");
  }
  // The only call a controller takes once its window is gone.
  void Close() override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
    if (std::exchange(closed_, true)) return;
    webView_->Detach();
    controller_->Close();
  }

 private:
  ComPtr<ICoreWebView2Controller> controller_;
  std::unique_ptr<WebView> webView_;
  bool closed_ = false;
  base::ThreadChecker thread_;
};

class Environment final : public CoreWebView2Environment {
 public:
  explicit Environment(ComPtr<ICoreWebView2Environment> environment)
      : environment_(std::move(environment)) {}

  Result<std::unique_ptr<CoreWebView2Controller>> CreateCoreWebView2Controller(
      const ContainerWindow& container) override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
    auto completion = std::make_shared<Completion<ComPtr<ICoreWebView2Controller>>>();
    auto handler =
        ControllerCompleted::Create([completion](HRESULT result, ICoreWebView2Controller* created) {
          completion->result = result;
          completion->value = ComPtr<ICoreWebView2Controller>(created);
          completion->done = true;
          return S_OK;
        });
    if (Result<void> started = Check(environment_->CreateCoreWebView2Controller(
                                         static_cast<HWND>(container.native), handler.get()),
                                     "the WebView2 controller could not be created");
        !started) {
      return std::move(started).take_error();
    }
    if (Result<void> waited = WaitFor(completion->done, "the WebView2 controller"); !waited) {
      return std::move(waited).take_error();
    }
    ComPtr<ICoreWebView2Controller> controller = std::move(completion->value);
    if (FAILED(completion->result) || !controller) {
      return HresultError("the WebView2 controller could not be created",
                          FAILED(completion->result) ? completion->result : E_POINTER);
    }
    ComPtr<ICoreWebView2> webView;
    HRESULT result = controller->get_CoreWebView2(webView.Put());
    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(result) && webView) result = webView->get_Settings(settings.Put());
    if (FAILED(result) || !webView || !settings) {
      controller->Close();
      return HresultError("the WebView2 web view could not be reached",
                          FAILED(result) ? result : E_POINTER);
    }
    return std::unique_ptr<CoreWebView2Controller>(std::make_unique<Controller>(
        std::move(controller),
        std::make_unique<WebView>(environment_, std::move(webView), std::move(settings))));
  }

 private:
  ComPtr<ICoreWebView2Environment> environment_;
  base::ThreadChecker thread_;
};

// The runtime's DLL, loaded by its full path once and kept for the life of the process:
// objects it made may be released by the runtime at any time.
Result<HMODULE> LoadRuntimeDll(const std::wstring& path) {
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

// One creation of the environment from `runtime`; `failure` receives the HRESULT that
// ended a failed one. `userDataFolder` is the program's; `options` carry its arguments.
Result<ComPtr<ICoreWebView2Environment>> CreateEnvironment(
    const WebView2Runtime& runtime, const std::optional<std::string>& browserExecutableFolder,
    const std::string& userDataFolder, EnvironmentOptions options, HRESULT& failure) {
  failure = E_FAIL;
  Result<HMODULE> module = LoadRuntimeDll(runtime.dllPath);
  if (!module) return std::move(module).take_error();

  auto completion = std::make_shared<Completion<ComPtr<ICoreWebView2Environment>>>();
  auto handler =
      EnvironmentCompleted::Create([completion](HRESULT result, ICoreWebView2Environment* created) {
        completion->result = result;
        completion->value = ComPtr<ICoreWebView2Environment>(created);
        completion->done = true;
        return S_OK;
      });

  HRESULT started = E_FAIL;
  switch (runtime.kind) {
    case WebView2Runtime::Kind::LoaderDll: {
      // Microsoft's loader applies the environment variables and policies itself.
      auto create = reinterpret_cast<CreateWithLoaderFn>(reinterpret_cast<void*>(
          GetProcAddress(*module, "CreateCoreWebView2EnvironmentWithOptions")));
      if (create == nullptr) {
        return HresultError("WebView2Loader.dll lacks CreateCoreWebView2EnvironmentWithOptions",
                            HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
      }
      const std::optional<std::wstring> folder =
          browserExecutableFolder ? std::optional(Utf8ToWide(*browserExecutableFolder))
                                  : std::nullopt;
      const std::wstring data = Utf8ToWide(userDataFolder);
      auto loaderOptions = Options::Create(options);
      started = create(folder ? folder->c_str() : nullptr, data.c_str(), loaderOptions.get(),
                       handler.get());
      break;
    }
    case WebView2Runtime::Kind::InstalledRuntime:
    case WebView2Runtime::Kind::FixedRuntime: {
      auto create = reinterpret_cast<CreateInternalFn>(reinterpret_cast<void*>(
          GetProcAddress(*module, "CreateWebViewEnvironmentWithOptionsInternal")));
      if (create == nullptr) {
        return HresultError("the WebView2 runtime's " + WideToUtf8(runtime.dllPath) +
                                " lacks CreateWebViewEnvironmentWithOptionsInternal",
                            HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
      }
      // As the loader does: a folder the environment or a policy imposes replaces the
      // program's, and arguments they impose come after the program's own.
      const std::wstring data = runtime.userDataFolder.value_or(Utf8ToWide(userDataFolder));
      options.additionalBrowserArguments = AppendBrowserArguments(
          std::move(options.additionalBrowserArguments), runtime.additionalBrowserArguments);
      auto ownOptions = Options::Create(options);
      const int runtimeType =
          runtime.kind == WebView2Runtime::Kind::FixedRuntime ? kFixedRuntime : kInstalledRuntime;
      started = create(true, runtimeType, data.c_str(), ownOptions.get(), handler.get());
      break;
    }
  }
  if (FAILED(started)) {
    failure = started;
    return HresultError("the WebView2 environment could not be created", started);
  }
  if (Result<void> waited = WaitFor(completion->done, "the WebView2 environment"); !waited) {
    return std::move(waited).take_error();
  }
  ComPtr<ICoreWebView2Environment> environment = std::move(completion->value);
  if (FAILED(completion->result) || !environment) {
    failure = FAILED(completion->result) ? completion->result : E_POINTER;
    return HresultError("the WebView2 environment could not be created", failure);
  }
  return environment;
}

}  // namespace

WebView2Engine::WebView2Engine(Result<WebView2Runtime> runtime) : runtime_(std::move(runtime)) {
  // WebView2 lives in a single-threaded apartment; OLE's later initialisation for drag and
  // drop joins it.
  apartmentEntered_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

WebView2Engine::~WebView2Engine() {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
  if (apartmentEntered_) CoUninitialize();
}

Result<std::string> WebView2Engine::GetAvailableCoreWebView2BrowserVersionString() {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
  if (!runtime_) return runtime_.error();
  return runtime_->version;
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

  HRESULT failure = S_OK;
  Result<ComPtr<ICoreWebView2Environment>> environment =
      CreateEnvironment(*runtime_, browserExecutableFolder, data, options, failure);
  if (!environment && failure == kVersionFolderRemoved) {
    runtime_ = FindWebView2Runtime();
    if (!runtime_) return runtime_.error();
    environment = CreateEnvironment(*runtime_, browserExecutableFolder, data, options, failure);
  }
  if (!environment) return std::move(environment).take_error();
  return std::unique_ptr<CoreWebView2Environment>(
      std::make_unique<Environment>(std::move(*environment)));
}

}  // namespace valdenne::host::win32::webview2
