/*
 * Puts the program's own environment, controller and web view interfaces over WebView2's COM
 * objects, and turns the runtime's events into calls of the host's handlers. WrapEnvironment()
 * gives the environment; the controller that it creates owns the web view. Asynchronous calls are
 * made to look synchronous: a completion handler fills a shared Completion while the caller sits
 * in WaitFor() up to a deadline. The events are subscribed to before the caller gets its
 * controller, so the host sets its handlers before the first Navigate(). Closing keeps a fixed
 * order: subscriptions off, controller closed, held requests dropped.
 */
#include "host/win32/webview2/web_view.h"

#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/stderr_line.h"
#include "host/win32/native_container.h"
#include "host/win32/webview2/completion_wait.h"
#include "host/win32/webview2/request_conversion.h"
#include "host/win32/webview2/resource_deferral.h"
#include "host/win32/webview2/web_view_settings.h"

namespace valdenne::host::win32::webview2 {

namespace {

using ControllerCompleted = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                    HRESULT, ICoreWebView2Controller*>;
using ScriptAdded =
    Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using ScriptExecuted = Handler<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>;
using BrowserExited =
    Handler<ICoreWebView2BrowserProcessExitedEventHandler, ICoreWebView2Environment*,
            ICoreWebView2BrowserProcessExitedEventArgs*>;

// Maps the SDK's kinds one to one onto the host's. The switch has no default label, so a number
// outside the list falls out of it to the last return.
ProcessFailedKind KindOf(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      return ProcessFailedKind::BrowserProcessExited;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      return ProcessFailedKind::RenderProcessExited;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      return ProcessFailedKind::RenderProcessUnresponsive;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED:
      return ProcessFailedKind::FrameRenderProcessExited;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED:
      return ProcessFailedKind::UtilityProcessExited;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED:
      return ProcessFailedKind::SandboxHelperProcessExited;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED:
      return ProcessFailedKind::GpuProcessExited;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED:
      return ProcessFailedKind::PpapiPluginProcessExited;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED:
      return ProcessFailedKind::PpapiBrokerProcessExited;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED:
      return ProcessFailedKind::UnknownProcessExited;
  }
  // A kind of a newer runtime.
  return ProcessFailedKind::UnknownProcessExited;
}

// OnProcessFailed() comes here only when the runtime gave a reason. An Unexpected that reaches the
// host can therefore also mean that none was to be had.
ProcessFailedReason ReasonOf(COREWEBVIEW2_PROCESS_FAILED_REASON reason) {
  switch (reason) {
    case COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED:
      return ProcessFailedReason::Unexpected;
    case COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE:
      return ProcessFailedReason::Unresponsive;
    case COREWEBVIEW2_PROCESS_FAILED_REASON_TERMINATED:
      return ProcessFailedReason::Terminated;
    case COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED:
      return ProcessFailedReason::Crashed;
    case COREWEBVIEW2_PROCESS_FAILED_REASON_LAUNCH_FAILED:
      return ProcessFailedReason::LaunchFailed;
    case COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY:
      return ProcessFailedReason::OutOfMemory;
    case COREWEBVIEW2_PROCESS_FAILED_REASON_PROFILE_DELETED:
      return ProcessFailedReason::ProfileDeleted;
    case COREWEBVIEW2_PROCESS_FAILED_REASON_NORMAL_EXIT:
      return ProcessFailedReason::NormalExit;
    case COREWEBVIEW2_PROCESS_FAILED_REASON_ABNORMAL_EXIT:
      return ProcessFailedReason::AbnormalExit;
    case COREWEBVIEW2_PROCESS_FAILED_REASON_INTEGRITY_FAILURE:
      return ProcessFailedReason::IntegrityFailure;
  }
  // A number missing from the list above is passed on as the least specific reason.
  return ProcessFailedReason::Unexpected;
}

// One event registration, removed when the web view goes.
struct Registration {
  // The remove_ method that belongs to the add_ method used. Kept as a member pointer, it lets
  // Detach() undo registrations of different events in one loop. The calling convention is part of
  // the type: on 32-bit x86 COM methods are __stdcall, and a pointer declared without it would not
  // take their address.
  HRESULT (STDMETHODCALLTYPE ICoreWebView2::*remove)(EventRegistrationToken) = nullptr;
  // Filled in by the add_ method; it means something only to the matching remove_ method.
  EventRegistrationToken token{};
};

// One web view with its event subscriptions and the host's handlers for them. The handlers given
// to the runtime hold a plain pointer to this object, so they must be removed before it goes; the
// destructor sees to that through Detach().
class WebView final : public CoreWebView2 {
 public:
  // Fails when the runtime refuses one of the event subscriptions: a web view without its
  // bridge or its navigation check must never run.
  static Result<std::unique_ptr<WebView>> Create(ComPtr<ICoreWebView2Environment> environment,
                                                 ComPtr<ICoreWebView2> webView,
                                                 ComPtr<ICoreWebView2Settings> settings,
                                                 std::chrono::milliseconds deadline) {
    // The constructor is private, which std::make_unique can't get past. Subscribing is a second
    // step because a constructor has no Result to return.
    std::unique_ptr<WebView> created(
        new WebView(std::move(environment), std::move(webView), std::move(settings), deadline));
    // On a refusal `created` is destroyed on the way out, and its destructor removes what was
    // already subscribed: if the third event is refused, the first two are taken off again.
    if (Result<void> subscribed = created->Subscribe(); !subscribed) {
      return std::move(subscribed).take_error();
    }
    return created;
  }
  ~WebView() override {
    Detach();
    ReleaseHeld();
  }

  // The web view stops reporting to the host: handlers removed, answers still owed go
  // nowhere.
  void Detach() {
    // Needs the runtime's web view, so Controller::Close() calls this before it closes the
    // controller.
    for (const Registration& registration : registrations_) {
      (webView_.get()->*registration.remove)(registration.token);
    }
    // Makes a second call harmless: Controller::Close() detaches, and the destructor does so again
    // later, when no token is left to remove twice.
    registrations_.clear();
    // The flag sits in the shared PendingRequests, not in this object, so an answer that the host
    // still holds can find it after the web view is gone.
    pending_->closed = true;
  }
  // What is still held once the controller is closed is dropped unanswered: the runtime
  // drops it with its page, and no release can send one on.
  void ReleaseHeld() { pending_->held.clear(); }

  CoreWebView2Settings& get_Settings() override { return settings_; }

  Result<void> AddScriptToExecuteOnDocumentCreated(const std::string& script) override {
    // The wait below lets events of the runtime arrive in the middle of this call, so the web
    // view's handlers can run before it returns.
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
    // Shared with the handler, because a confirmation that comes after the deadline still writes
    // to it when this call has long returned.
    auto completion = std::make_shared<Completion<bool>>();
    auto handler = ScriptAdded::Create([completion](HRESULT result, LPCWSTR) {
      completion->result = result;
      completion->done = true;
      return S_OK;
    });
    // A refusal here is immediate and ends the call, as there is no confirmation to wait for.
    if (Result<void> added = Check(webView_->AddScriptToExecuteOnDocumentCreated(
                                       Utf8ToWide(script).c_str(), handler.get()),
                                   "AddScriptToExecuteOnDocumentCreated");
        !added) {
      return added;
    }
    // The number counts scripts that the runtime accepted for adding, from 1, and serves to tell
    // them apart in the text of a failed wait.
    const std::string what =
        "the runtime's confirmation of added script " + std::to_string(++scriptsAdded_);
    if (Result<void> waited = WaitFor(completion->done, what, deadline_); !waited) return waited;
    // That the wait ended well says only that the runtime replied; whether the script was added is
    // in the reply's HRESULT.
    return Check(completion->result, "AddScriptToExecuteOnDocumentCreated");
  }

  // The runtime raises WebResourceRequested only for addresses that match a filter, so
  // OnResourceRequested() sees nothing until one is added here.
  Result<void> AddWebResourceRequestedFilter(const std::string& uriWildcard) override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
    const std::wstring uri = Utf8ToWide(uriWildcard);
    // Newer runtimes tell source kinds apart; all of them are the shell's, workers too.
    if (auto withSourceKinds = webView_.As<ICoreWebView2_22>()) {
      // Chosen when the web view offers ICoreWebView2_22. On an older runtime As() yields null and
      // the plain filter below is used.
      return Check(withSourceKinds->AddWebResourceRequestedFilterWithRequestSourceKinds(
                       uri.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                       COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL),
                   "AddWebResourceRequestedFilterWithRequestSourceKinds");
    }
    return Check(
        webView_->AddWebResourceRequestedFilter(uri.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
        "AddWebResourceRequestedFilter");
  }

  // Success means that the runtime took the address, not that the page loaded. The navigation also
  // passes through OnNavigationStarting(), where the host's own handler can cancel it.
  Result<void> Navigate(const std::string& uri) override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
    return Check(webView_->Navigate(Utf8ToWide(uri).c_str()), "Navigate");
  }

  Result<void> Reload() override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
    return Check(webView_->Reload(), "Reload");
  }

  std::string get_Source() override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
    CoTaskString source;
    // A failure gives an empty string, with no error for the caller to see.
    if (FAILED(webView_->get_Source(source.Put()))) return {};
    return source.Utf8();
  }

  // Fire and forget: neither the HRESULT of the call nor the result of the script reaches the
  // caller.
  void ExecuteScript(const std::string& script) override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
    // The result is not awaited; the handler is there for runtimes that want one.
    auto ignored = ScriptExecuted::Create([](HRESULT, LPCWSTR) { return S_OK; });
    webView_->ExecuteScript(Utf8ToWide(script).c_str(), ignored.get());
  }

  // The runtime's events are subscribed to once, when the web view is made; these set
  // what the host does with them.
  void set_WebResourceRequestedHandler(
      std::function<void(WebResourceRequestedArgs&)> handler) override {
    // Requests that came before a handler was set are not replayed to it; OnResourceRequested()
    // has withheld them.
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
    onResource_ = std::move(handler);
  }
  void set_WebMessageReceivedHandler(
      std::function<void(const WebMessageReceivedArgs&)> handler) override {
    // A message that arrives while no handler is set is dropped, not kept for later.
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
    onMessage_ = std::move(handler);
  }
  void set_NavigationStartingHandler(
      std::function<void(NavigationStartingArgs&)> handler) override {
    // While no handler is set navigations go ahead unasked, so the order matters: set this first,
    // then navigate.
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
    onNavigation_ = std::move(handler);
  }
  void set_NewWindowRequestedHandler(
      std::function<void(NewWindowRequestedArgs&)> handler) override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
    onNewWindow_ = std::move(handler);
  }
  void set_WindowCloseRequestedHandler(std::function<void()> handler) override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
    onClose_ = std::move(handler);
  }
  void set_ProcessFailedHandler(std::function<void(const ProcessFailedArgs&)> handler) override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
    onProcessFailed_ = std::move(handler);
    // A failure during the creation's nested waits came before anyone listened.
    std::vector<ProcessFailedArgs> unheard = std::exchange(unheardFailures_, {});
    // The kept failures have already left the member, so an empty handler discards them. A real
    // one gets them in the order in which they happened, before this call returns.
    if (onProcessFailed_) {
      for (const ProcessFailedArgs& failed : unheard) onProcessFailed_(failed);
    }
  }

 private:
  WebView(ComPtr<ICoreWebView2Environment> environment, ComPtr<ICoreWebView2> webView,
          ComPtr<ICoreWebView2Settings> settings, std::chrono::milliseconds deadline)
      : environment_(std::move(environment)),
        webView_(std::move(webView)),
        settings_(std::move(settings)),
        deadline_(deadline) {}

  // Every event the host hears of, subscribed to in this order; the first refusal ends the
  // web view's creation.
  Result<void> Subscribe() {
    // The events differ in their handler and argument types, so each Register() call is a
    // different instantiation. Wrapping them in one function type lets a single loop run them and
    // stop at the first error.
    const std::function<Result<void>()> subscriptions[] = {
        [this] {
          return Register(&ICoreWebView2::add_WebResourceRequested,
                          &ICoreWebView2::remove_WebResourceRequested,
                          &WebView::OnResourceRequested, "add_WebResourceRequested");
        },
        [this] {
          return Register(&ICoreWebView2::add_WebMessageReceived,
                          &ICoreWebView2::remove_WebMessageReceived, &WebView::OnMessageReceived,
                          "add_WebMessageReceived");
        },
        [this] {
          return Register(&ICoreWebView2::add_NavigationStarting,
                          &ICoreWebView2::remove_NavigationStarting, &WebView::OnNavigationStarting,
                          "add_NavigationStarting");
        },
        [this] {
          return Register(&ICoreWebView2::add_ContentLoading, &ICoreWebView2::remove_ContentLoading,
                          &WebView::OnContentLoading, "add_ContentLoading");
        },
        [this] {
          return Register(&ICoreWebView2::add_NewWindowRequested,
                          &ICoreWebView2::remove_NewWindowRequested, &WebView::OnNewWindowRequested,
                          "add_NewWindowRequested");
        },
        [this] {
          return Register(&ICoreWebView2::add_WindowCloseRequested,
                          &ICoreWebView2::remove_WindowCloseRequested,
                          &WebView::OnWindowCloseRequested, "add_WindowCloseRequested");
        },
        [this] {
          return Register(&ICoreWebView2::add_ProcessFailed, &ICoreWebView2::remove_ProcessFailed,
                          &WebView::OnProcessFailed, "add_ProcessFailed");
        },
    };
    for (const auto& subscribe : subscriptions) {
      // What succeeded before the refusal stays in registrations_, where the destructor finds it.
      if (Result<void> subscribed = subscribe(); !subscribed) return subscribed;
    }
    return {};
  }

  void OnMessageReceived(ICoreWebView2WebMessageReceivedEventArgs* args) {
    // Only text messages reach the bridge; anything else is no call of its.
    CoTaskString message;
    // The runtime fails this call when the page posted something other than a string, which is how
    // other messages are filtered out. Without a handler the text is not even fetched.
    if (!onMessage_ || FAILED(args->TryGetWebMessageAsString(message.Put()))) return;
    CoTaskString source;
    // The address of the document that posted the message. It goes along with the text so that the
    // host can judge the sender.
    args->get_Source(source.Put());
    // Each unit is a byte of UTF-8 at least: cut one past the limit, a longer text is still
    // refused as too large, and no more of it is expanded.
    onMessage_(WebMessageReceivedArgs{message.Utf8Prefix(kWebMessageLimit + 1), source.Utf8()});
  }
  void OnNavigationStarting(ICoreWebView2NavigationStartingEventArgs* args) {
    if (!onNavigation_) return;
    CoTaskString uri;
    args->get_Uri(uri.Put());
    // Preset, so that a failing getter reads as "not redirected".
    INT32 redirected = FALSE;
    args->get_IsRedirected(&redirected);
    // The last field is `cancel`. It starts as false, and the host's handler sets it through the
    // reference it is given.
    NavigationStartingArgs navigation{uri.Utf8(), redirected != FALSE, false};
    onNavigation_(navigation);
    // Read as soon as the host's handler returns: the decision has to be made within that call and
    // can't be put off.
    if (navigation.cancel) args->put_Cancel(TRUE);
  }
  // A new top-level document replaces the old one, and every frame in it: what they left
  // held is owed to nobody. A navigation that ends as a download or a 204 keeps the
  // document, and never gets here.
  void OnContentLoading(ICoreWebView2ContentLoadingEventArgs*) { pending_->LetGoHeld(); }
  void OnNewWindowRequested(ICoreWebView2NewWindowRequestedEventArgs* args) {
    if (!onNewWindow_) return;
    CoTaskString uri;
    args->get_Uri(uri.Put());
    NewWindowRequestedArgs request{uri.Utf8()};
    // Never handled here: the runtime's default applies.
    onNewWindow_(request);
  }
  // The runtime passes a bare IUnknown with this event, which has no arguments of its own. The web
  // view does not close itself when a page calls window.close(); that is left to the host.
  void OnWindowCloseRequested(IUnknown*) {
    if (onClose_) onClose_();
  }
  void OnProcessFailed(ICoreWebView2ProcessFailedEventArgs* args) {
    // Preset to the unknown kind, which stands if the getter fails.
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
    args->get_ProcessFailedKind(&kind);
    ProcessFailedArgs failed{KindOf(kind), ProcessFailedReason::Unexpected, std::nullopt, {}};
    // An older runtime's args stop at the kind.
    if (auto detailed = ComPtr(args).As<ICoreWebView2ProcessFailedEventArgs2>()) {
      COREWEBVIEW2_PROCESS_FAILED_REASON reason = COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED;
      if (SUCCEEDED(detailed->get_Reason(&reason))) failed.reason = ReasonOf(reason);
      int exitCode = 0;
      // Set only on success, so the host can tell an exit code of 0 from one that was not to be
      // had, which stays std::nullopt.
      if (SUCCEEDED(detailed->get_ExitCode(&exitCode))) failed.exitCode = exitCode;
      CoTaskString description;
      if (SUCCEEDED(detailed->get_ProcessDescription(description.Put()))) {
        failed.processDescription = description.Utf8();
      }
      // The module the runtime blames names the process better than nothing.
      if (failed.processDescription.empty()) {
        // A further interface again, which a runtime with a reason and an exit code may still
        // lack; the description then stays empty.
        if (auto withModule = detailed.As<ICoreWebView2ProcessFailedEventArgs3>()) {
          CoTaskString module;
          if (SUCCEEDED(withModule->get_FailureSourceModulePath(module.Put()))) {
            failed.processDescription = module.Utf8();
          }
        }
      }
    }
    // Done before the host hears of the failure: a handler that reloads or navigates at once must
    // find nothing held from the lost document.
    switch (failed.kind) {
      case ProcessFailedKind::RenderProcessExited:
      case ProcessFailedKind::BrowserProcessExited:
        // Their document is gone with its renderer: an answer let go now would reach the
        // document that replaces it.
        ReleaseHeld();
        break;
      // These kinds don't report the loss of the top-level document, so what is held stays held
      // until OnContentLoading(), a later failure of the kinds above, or the close.
      case ProcessFailedKind::RenderProcessUnresponsive:
      case ProcessFailedKind::FrameRenderProcessExited:
      case ProcessFailedKind::UtilityProcessExited:
      case ProcessFailedKind::SandboxHelperProcessExited:
      case ProcessFailedKind::GpuProcessExited:
      case ProcessFailedKind::PpapiPluginProcessExited:
      case ProcessFailedKind::PpapiBrokerProcessExited:
      case ProcessFailedKind::UnknownProcessExited:
        break;
    }
    if (onProcessFailed_) {
      onProcessFailed_(failed);
    } else {
      // Kept until set_ProcessFailedHandler() hands it over.
      unheardFailures_.push_back(std::move(failed));
    }
  }

  // Subscribes `on` to one of the runtime's events and keeps the registration for Detach().
  template <typename HandlerInterface, typename EventArgs>
  Result<void> Register(HRESULT (STDMETHODCALLTYPE ICoreWebView2::*add)(HandlerInterface*,
                                                                        EventRegistrationToken*),
                        HRESULT (STDMETHODCALLTYPE ICoreWebView2::*remove)(EventRegistrationToken),
                        void (WebView::*on)(EventArgs*), std::string_view name) {
    // The types are deduced from the arguments: with add_NavigationStarting and
    // OnNavigationStarting, HandlerInterface is the navigation event's handler interface and
    // EventArgs its argument interface. This reference ends with the function; the runtime keeps
    // its own for as long as the handler is registered.
    const ComPtr<HandlerInterface> handler =
        Handler<HandlerInterface, ICoreWebView2*, EventArgs*>::Create(
            [this, on](ICoreWebView2*, EventArgs* args) {
              // No exception leaves the runtime's callback: a page's input that can't be had
              // in memory is dropped (a request still owed an answer is held).
              try {
                (this->*on)(args);
              } catch (const std::bad_alloc&) {
                base::WriteStderrLineWithoutWaiting(
                    "webview2: out of memory; an event of the runtime was dropped\n");
              }
              return S_OK;
            });
    // The add_ method writes the token straight into this record, next to the method that can undo
    // it.
    Registration registration{remove, {}};
    const HRESULT result = (webView_.get()->*add)(handler.get(), &registration.token);
    // Returns before the record is kept, since a refused subscription has no token to remove.
    // `name` serves this message alone.
    if (FAILED(result)) return HresultError(std::string(name) + " failed", result);
    registrations_.push_back(registration);
    return {};
  }

  // Turns a request of the page into one call of the host's handler. A request that can't be read
  // is not dropped here: the error goes to the host in place of the request, together with the
  // means to answer it.
  void OnResourceRequested(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    // A placeholder, as a Result must hold something; both branches below replace it.
    Result<HttpRequest> converted = Error{"the request could not be read"};
    CoTaskString url;
    if (const HRESULT result = args->get_Request(request.Put()); FAILED(result) || !request) {
      // A getter can report success and still leave a null pointer. That case has no failing
      // HRESULT of its own, so E_POINTER stands in: S_OK with null is reported as E_POINTER,
      // E_FAIL as E_FAIL.
      converted =
          HresultError("the request could not be read", FAILED(result) ? result : E_POINTER);
    } else {
      converted = ConvertRequest(request.get());
      // Read separately from the conversion, because the message and the answer below need the
      // address even when ConvertRequest() fails.
      request->get_Uri(url.Put());
    }
    // Taken before the host is called, so that the host may keep its Deferral and answer after
    // this handler has returned.
    ComPtr<ICoreWebView2Deferral> deferral;
    // Without a deferral the answer can only be given before this handler returns.
    if (const HRESULT result = args->GetDeferral(deferral.Put()); FAILED(result) || !deferral) {
      base::WriteStderrLineWithoutWaiting("webview2: no deferral for " + url.Utf8() + " (HRESULT " +
                                          HResultText(FAILED(result) ? result : E_POINTER) +
                                          "); it is answered at once\n");
      // Brings both ways of failing to one state, a null deferral, before it is handed to
      // ResourceAnswer.
      deferral.Reset();
    }
    // Shared between this handler and the Deferral given to the host, whichever lasts longer. It
    // also takes its own share of pending_, so it does not depend on this object's lifetime.
    auto answer = std::make_shared<ResourceAnswer>(environment_, ComPtr(args), std::move(deferral),
                                                   url.Utf8(), pending_);
    // Before the host's handler is attached there is nobody to answer: the request is held
    // like one with a wrong key.
    if (onResource_) {
      WebResourceRequestedArgs forHost{std::move(converted), std::make_unique<Deferral>(answer)};
      onResource_(forHost);
    } else {
      answer->Withhold();
    }
    // Last on both paths, after the host's handler or Withhold() has had its turn and before
    // control goes back to the runtime.
    answer->Settle();
  }

  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2> webView_;
  Settings settings_;
  // Successful subscriptions in the order they were made; empty once detached.
  std::vector<Registration> registrations_;
  // Shared with the answers, which can outlive the web view.
  std::shared_ptr<PendingRequests> pending_ = std::make_shared<PendingRequests>();
  // Applies to one wait at a time: each added script gets the full span anew.
  std::chrono::milliseconds deadline_;
  int scriptsAdded_ = 0;

  // The host's handlers from here on may be empty, and the event methods test them before the
  // call.
  std::function<void(WebResourceRequestedArgs&)> onResource_;
  std::function<void(const WebMessageReceivedArgs&)> onMessage_;
  std::function<void(NavigationStartingArgs&)> onNavigation_;
  std::function<void(NewWindowRequestedArgs&)> onNewWindow_;
  std::function<void()> onClose_;
  std::function<void(const ProcessFailedArgs&)> onProcessFailed_;
  // Grows only while onProcessFailed_ is empty.
  std::vector<ProcessFailedArgs> unheardFailures_;
  // WebView2's objects belong to the thread that created them. The methods of the public interface
  // check it, apart from get_Settings().
  base::ThreadChecker thread_;
};

// Owns the runtime's controller and the web view inside it, and sees that the two are taken down
// in the right order. After Close() the methods that would reach the controller return an error
// instead.
class Controller final : public CoreWebView2Controller {
 public:
  Controller(ComPtr<ICoreWebView2Controller> controller, std::unique_ptr<WebView> webView)
      : controller_(std::move(controller)), webView_(std::move(webView)) {}
  // A controller let go without Close() (a creation that failed half-way) is closed here,
  // before its window goes.
  ~Controller() override { Close(); }

  // The reference stays good for as long as this controller exists, closed or not, since Close()
  // keeps the object.
  CoreWebView2& get_CoreWebView2() override { return *webView_; }

  Result<void> put_Bounds(const Rect& bounds) override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
    if (closed_) return Error{"the web view is closed"};
    // The host gives a size, Windows wants the far edges: x 10, y 20, width 300, height 200
    // becomes left 10, top 20, right 310, bottom 220.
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
    // Written as a switch without a default label, so that a compiler which warns of unhandled
    // enumerators points here when a reason is added.
    switch (reason) {
      case MoveFocusReason::Programmatic:
        break;
    }
    return Check(controller_->MoveFocus(native), "MoveFocus");
  }
  // The only call a controller takes once its window is gone.
  void Close() override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
    // The flag is set before anything else happens, so a second call returns at once, be it the
    // destructor after an explicit Close() or a call made while this one is still running.
    if (std::exchange(closed_, true)) return;
    // The order matters. Detaching first keeps events raised by the close away from the host and
    // needs a live web view; held requests go last, because let go before the close they could
    // still be sent on.
    webView_->Detach();
    controller_->Close();
    webView_->ReleaseHeld();
  }

 private:
  ComPtr<ICoreWebView2Controller> controller_;
  // Declared after controller_, so it is destroyed first, while the runtime's controller is still
  // referenced.
  std::unique_ptr<WebView> webView_;
  bool closed_ = false;
  base::ThreadChecker thread_;
};

// Creates controllers and passes on the exit of the browser process. What is known of that process
// lives in a BrowserProcessState shared with the caller, so it can outlast this object.
class WebView2Environment final : public CoreWebView2Environment {
 public:
  WebView2Environment(ComPtr<ICoreWebView2Environment> environment,
                      std::chrono::milliseconds deadline,
                      std::shared_ptr<BrowserProcessState> browser)
      : environment_(std::move(environment)), deadline_(deadline), browser_(std::move(browser)) {
    // Runtimes without this interface don't report the exit: the state is then left as it was
    // given, and a handler set later is not called from here.
    auto withExitEvent = environment_.As<ICoreWebView2Environment5>();
    if (!withExitEvent) return;
    // A plain pointer on purpose. The state will hold the environment, the environment the
    // handler; a shared pointer in the handler would close that circle and keep all three alive.
    BrowserProcessState* state = browser_.get();
    // The state removes the subscription before it goes.
    auto handler = BrowserExited::Create(
        [state](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) {
          state->exited = true;
          if (state->onExited) state->onExited();
          return S_OK;
        });
    if (SUCCEEDED(withExitEvent->add_BrowserProcessExited(handler.get(), &state->token))) {
      // Set only when the subscription succeeded, so that a source in the state goes with a token
      // that can be removed.
      state->source = std::move(withExitEvent);
    }
  }
  // The subscription can live on with the state, so the host's handler is taken out here. A later
  // exit is still recorded in `exited` but calls nobody.
  ~WebView2Environment() override { browser_->onExited = nullptr; }

  Result<std::unique_ptr<CoreWebView2Controller>> CreateCoreWebView2Controller(
      const ContainerWindow& container) override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
    // Shared with the handler, which may run after this function has given up and returned.
    auto completion = std::make_shared<Completion<ComPtr<ICoreWebView2Controller>>>();
    auto handler =
        ControllerCompleted::Create([completion](HRESULT result, ICoreWebView2Controller* created) {
          // Too late: nobody takes this controller, and its window must not linger.
          if (completion->abandoned) {
            if (SUCCEEDED(result) && created != nullptr) created->Close();
            return S_OK;
          }
          completion->result = result;
          completion->value = ComPtr<ICoreWebView2Controller>(created);
          // Set last: it ends the wait, and the result and the controller must be in place by
          // then.
          completion->done = true;
          return S_OK;
        });
    // A container without a native part passes a null window on; it is not checked here.
    if (Result<void> started =
            Check(environment_->CreateCoreWebView2Controller(
                      container.native ? container.native->window : nullptr, handler.get()),
                  "the WebView2 controller could not be created");
        !started) {
      return std::move(started).take_error();
    }
    if (Result<void> waited = WaitFor(completion->done, "the WebView2 controller", deadline_);
        !waited) {
      // Tells the handler that nobody is waiting any more. A controller that arrives after the
      // deadline is then closed on arrival instead of being stored.
      completion->abandoned = true;
      return std::move(waited).take_error();
    }
    // Moved out, so that the completion doesn't keep a second reference to the controller.
    ComPtr<ICoreWebView2Controller> controller = std::move(completion->value);
    if (FAILED(completion->result) || !controller) {
      return HresultError("the WebView2 controller could not be created",
                          FAILED(completion->result) ? completion->result : E_POINTER);
    }
    ComPtr<ICoreWebView2> webView;
    HRESULT result = controller->get_CoreWebView2(webView.Put());
    ComPtr<ICoreWebView2Settings> settings;
    // Runs only if the step before gave a web view, so `result` keeps the first failure. Success
    // with a null pointer is caught below and reported as E_POINTER.
    if (SUCCEEDED(result) && webView) result = webView->get_Settings(settings.Put());
    if (FAILED(result) || !webView || !settings) {
      // From here until a Controller takes over, each way out must close the runtime's controller
      // itself.
      controller->Close();
      return HresultError("the WebView2 web view could not be reached",
                          FAILED(result) ? result : E_POINTER);
    }
    Result<std::unique_ptr<WebView>> subscribed =
        WebView::Create(environment_, std::move(webView), std::move(settings), deadline_);
    if (!subscribed) {
      // The half-subscribed web view has already been destroyed inside Create(), and its handlers
      // removed, so nothing is called back during this close.
      controller->Close();
      return std::move(subscribed).take_error();
    }
    // Closing is now the Controller's duty, by Close() or by its destructor.
    return std::unique_ptr<CoreWebView2Controller>(
        std::make_unique<Controller>(std::move(controller), std::move(subscribed).value()));
  }

  void set_BrowserProcessExitedHandler(std::function<void()> handler) override {
    VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
    // Replaces the handler before it. An exit that has already happened is not reported again; it
    // shows in the shared state's `exited`.
    browser_->onExited = std::move(handler);
  }

 private:
  ComPtr<ICoreWebView2Environment> environment_;
  std::chrono::milliseconds deadline_;
  std::shared_ptr<BrowserProcessState> browser_;
  base::ThreadChecker thread_;
};

}  // namespace

// Takes an environment that has already been created. `browser` must not be null, as the wrapper's
// destructor uses it unconditionally. `deadline` holds for each wait separately: a controller and
// two added scripts may take up to three times that long.
std::unique_ptr<CoreWebView2Environment> WrapEnvironment(
    ComPtr<ICoreWebView2Environment> environment, std::chrono::milliseconds deadline,
    std::shared_ptr<BrowserProcessState> browser) {
  return std::make_unique<WebView2Environment>(std::move(environment), deadline,
                                               std::move(browser));
}

}  // namespace valdenne::host::win32::webview2
