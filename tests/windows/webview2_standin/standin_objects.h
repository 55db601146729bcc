#pragma once

// The objects of the stand-in runtime: environment, controller, web view, settings, and the
// request, response and event-argument objects the page's traffic travels in.

#include <memory>

#include "standin_com.h"

namespace valdenne::tests::standin {

using HeaderList = std::vector<std::pair<std::wstring, std::wstring>>;

// ---- Request bodies, headers, requests and responses (standin_requests.cpp) -----------

// A request body. With `failAt` set, a Read that reaches that offset fails, as a body
// whose upload broke off would.
class BodyStream final : public ComObject<IStream> {
 public:
  // Takes the whole body up front. An empty failAt means that no read is made to fail, which
  // differs from 0, a failure at the very first byte.
  BodyStream(std::string tag, std::string bytes, std::optional<std::size_t> failAt);

  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) override;
  HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG size, ULONG* written) override;
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin,
                                 ULARGE_INTEGER* position) override;
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override;
  HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read,
                                   ULARGE_INTEGER* written) override;
  HRESULT STDMETHODCALLTYPE Commit(DWORD flags) override;
  HRESULT STDMETHODCALLTYPE Revert() override;
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size,
                                       DWORD type) override;
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size,
                                         DWORD type) override;
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE Clone(IStream** clone) override;

 private:
  // QueryInterface settles IUnknown before it asks here, so an override only has to decide about
  // the other interfaces of its chain.
  bool Answers(REFIID iid) const override;

  std::string bytes_;
  // Offset of the next byte to read. It belongs to the stream object, so holders of the same
  // pointer share it and one reader's progress moves the other's start.
  std::size_t position_ = 0;
  std::optional<std::size_t> failAt_;
};

class HeaderIterator final : public ComObject<ICoreWebView2HttpHeadersCollectionIterator> {
 public:
  HeaderIterator(std::string tag, HeaderList headers);
  HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(INT32* hasCurrent) override;
  HRESULT STDMETHODCALLTYPE MoveNext(INT32* hasNext) override;

 private:
  bool Answers(REFIID iid) const override;
  HeaderList headers_;
  // Index into headers_. It starts at 0, so the first header is current before any MoveNext(), and
  // an empty list has no current header from the outset.
  std::size_t current_ = 0;
};

class RequestHeaders final : public ComObject<ICoreWebView2HttpRequestHeaders> {
 public:
  RequestHeaders(std::string tag, HeaderList headers);
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name,
                                       ICoreWebView2HttpHeadersCollectionIterator** value) override;
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, INT32* value) override;
  HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) override;
  HRESULT STDMETHODCALLTYPE
  GetIterator(ICoreWebView2HttpHeadersCollectionIterator** value) override;

 private:
  bool Answers(REFIID iid) const override;
  HeaderList headers_;
};

class ResponseHeaders final : public ComObject<ICoreWebView2HttpResponseHeaders> {
 public:
  ResponseHeaders(std::string tag, HeaderList headers);
  const HeaderList& headers() const { return headers_; }

  HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, INT32* value) override;
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name,
                                       ICoreWebView2HttpHeadersCollectionIterator** value) override;
  HRESULT STDMETHODCALLTYPE
  GetIterator(ICoreWebView2HttpHeadersCollectionIterator** value) override;

 private:
  bool Answers(REFIID iid) const override;
  HeaderList headers_;
};

struct RequestSpec {
  std::string tag;
  std::wstring method;
  std::wstring uri;
  HeaderList headers;
  std::optional<std::string> body;  // none: get_Content gives null
  std::optional<std::size_t> bodyFailsAt;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH;
  // Who made it: a document, a shared or a service worker (a dedicated worker counts as
  // its document).
  UINT32 sourceKind = COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT;
  // What the older filter call never reports: a frame of another origin than the top one
  // or a sandboxed one, and (not documented; the stricter) a dedicated worker.
  bool beyondOlderFilter = false;
};

class Request final : public ComObject<ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(const RequestSpec& spec);
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override;
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) override;
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override;
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override;
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override;

 private:
  bool Answers(REFIID iid) const override;
  // Needed because this object holds other COM objects, its headers and its content stream.
  // References still held on them after the last release would keep them in LiveObjects() for
  // good.
  void OnFinalRelease() override;
  std::wstring uri_;
  std::wstring method_;
  RequestHeaders* headers_;
  // Null stands for a request without a body, so code using this pointer has to allow for it.
  IStream* content_ = nullptr;
};

// Made by the program through CreateWebResourceResponse. What the page receives is read
// from it when the answer is delivered: the content stream from where it stands then.
class Response final : public ComObject<ICoreWebView2WebResourceResponse> {
 public:
  // Keeps `content` as a stream instead of copying its bytes, so what the program does to the
  // stream before delivery affects the answer.
  Response(std::string tag, IStream* content, int status, std::wstring reason, HeaderList headers);
  // Since reading starts at the stream's current position, a 100-byte stream that the program left
  // at offset 100 would deliver no bytes, while one rewound to 0 would deliver them all.
  Json Deliver();

  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override;
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override;
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) override;
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* statusCode) override;
  HRESULT STDMETHODCALLTYPE put_StatusCode(int statusCode) override;
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reasonPhrase) override;
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reasonPhrase) override;

 private:
  bool Answers(REFIID iid) const override;
  // The content stream and the headers object are separate counted objects, so they have to be let
  // go together with the response.
  void OnFinalRelease() override;
  IStream* content_;
  int status_;
  std::wstring reason_;
  ResponseHeaders* headers_;
};

// Splits the CreateWebResourceResponse header text ("Name: value" lines joined by CRLF);
// a line without ": " is reported as a violation.
HeaderList ParseResponseHeaders(std::wstring_view text);

class Deferral final : public ComObject<ICoreWebView2Deferral> {
 public:
  // `owner` (the event's arguments) is held until Complete().
  Deferral(std::string tag, IUnknown* owner, std::function<void()> onComplete);
  HRESULT STDMETHODCALLTYPE Complete() override;

 private:
  bool Answers(REFIID iid) const override;
  // Runs when the program drops its last reference, which may happen with or without a Complete()
  // before it.
  void OnFinalRelease() override;
  IUnknown* owner_;
  // The way back to whoever issued the deferral: the deferral knows nothing of requests or answers
  // and only has this callback.
  std::function<void()> onComplete_;
};

class RequestArgs final : public ComObject<ICoreWebView2WebResourceRequestedEventArgs2> {
 public:
  // `onAnswered` runs once the answer is delivered, with what was delivered: "status",
  // "reason", "headers" ([name, value] pairs), "body", or "response": null when none was
  // put (a real runtime then sends the request on to the network).
  RequestArgs(const RequestSpec& spec, std::function<void(const Json&)> onAnswered);
  // After the handlers returned: without a deferral the answer is due now.
  void HandlersReturned();

  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override;
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override;
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override;
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;
  HRESULT STDMETHODCALLTYPE
  get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override;
  HRESULT STDMETHODCALLTYPE
  get_RequestedSourceKind(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* value) override;

 private:
  bool Answers(REFIID iid) const override;
  void OnFinalRelease() override;
  void DeliverAnswer();

  Request* request_;
  ICoreWebView2WebResourceResponse* response_ = nullptr;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
  std::function<void(const Json&)> onAnswered_;
  int deferrals_ = 0;
  int putsRefused_ = 0;
  bool delivered_ = false;
};

// ---- Event arguments of web messages and navigation (standin_requests.cpp) -------------

class MessageArgs final : public ComObject<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  // `text` set: the page posted a string; else it posted the JSON value `json`.
  MessageArgs(std::string tag, std::wstring source, std::wstring json,
              std::optional<std::wstring> text);
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override;

 private:
  bool Answers(REFIID iid) const override;
  // Released objects stay, to catch a later call; a message's text needn't stay with it
  // (a flood of large messages would keep every one).
  void OnFinalRelease() override {
    std::wstring().swap(json_);
    text_.reset();
  }
  std::wstring source_;
  std::wstring json_;
  std::optional<std::wstring> text_;
};

class NavigationArgs final : public ComObject<ICoreWebView2NavigationStartingEventArgs> {
 public:
  // `redirected`: a step of a redirect chain after its first request.
  NavigationArgs(std::string tag, std::wstring uri, UINT64 navigationId, bool redirected = false);
  bool cancelled() const { return cancel_ != 0; }

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(INT32* isUserInitiated) override;
  HRESULT STDMETHODCALLTYPE get_IsRedirected(INT32* isRedirected) override;
  HRESULT STDMETHODCALLTYPE
  get_RequestHeaders(ICoreWebView2HttpRequestHeaders** requestHeaders) override;
  HRESULT STDMETHODCALLTYPE get_Cancel(INT32* cancel) override;
  HRESULT STDMETHODCALLTYPE put_Cancel(INT32 cancel) override;
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* navigationId) override;

 private:
  bool Answers(REFIID iid) const override;
  std::wstring uri_;
  UINT64 navigationId_;
  bool redirected_;
  INT32 cancel_ = 0;
};

// A navigation's new document replaces the old one (never for a navigation that ends as a
// download or a 204, nor within the document).
class ContentLoadingArgs final : public ComObject<ICoreWebView2ContentLoadingEventArgs> {
 public:
  ContentLoadingArgs(std::string tag, UINT64 navigationId);

  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* isErrorPage) override;
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* navigationId) override;

 private:
  bool Answers(REFIID iid) const override;
  UINT64 navigationId_;
};

class NewWindowArgs final : public ComObject<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  NewWindowArgs(std::string tag, std::wstring uri);
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* newWindow) override;
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** newWindow) override;
  HRESULT STDMETHODCALLTYPE put_Handled(INT32 handled) override;
  HRESULT STDMETHODCALLTYPE get_Handled(INT32* handled) override;
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(INT32* isUserInitiated) override;
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** value) override;

 private:
  bool Answers(REFIID iid) const override;
  void OnFinalRelease() override;
  std::wstring uri_;
  ICoreWebView2* newWindow_ = nullptr;
  INT32 handled_ = 0;
};

// ---- Process failures (standin_failures.cpp) --------------------------------------------

// What one ProcessFailed carries.
struct ProcessFailure {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
  COREWEBVIEW2_PROCESS_FAILED_REASON reason = COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED;
  int exitCode = 1;
  std::wstring description;
  std::wstring modulePath;
  // As an older runtime: the kind alone, no ICoreWebView2ProcessFailedEventArgs2 or 3.
  bool kindOnly = false;
};
Json FailureJson(const ProcessFailure& failure);

class ProcessFailedArgs final : public ComObject<ICoreWebView2ProcessFailedEventArgs3> {
 public:
  ProcessFailedArgs(std::string tag, ProcessFailure failure);
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override;
  HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* reason) override;
  HRESULT STDMETHODCALLTYPE get_ExitCode(int* exitCode) override;
  HRESULT STDMETHODCALLTYPE get_ProcessDescription(LPWSTR* description) override;
  HRESULT STDMETHODCALLTYPE
  get_FrameInfosForFailedProcess(ICoreWebView2FrameInfoCollection** frames) override;
  HRESULT STDMETHODCALLTYPE get_FailureSourceModulePath(LPWSTR* value) override;

 private:
  bool Answers(REFIID iid) const override;
  ProcessFailure failure_;
};

class BrowserExitedArgs final : public ComObject<ICoreWebView2BrowserProcessExitedEventArgs> {
 public:
  BrowserExitedArgs(std::string tag, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind, UINT32 pid);
  HRESULT STDMETHODCALLTYPE
  get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* value) override;
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) override;

 private:
  bool Answers(REFIID iid) const override;
  COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind_;
  UINT32 pid_;
};

// ---- Environment, controller, web view and settings (standin_webview.cpp) -------------

class Settings;
class Controller;

class Environment final : public ComObject<ICoreWebView2Environment5> {
 public:
  Environment();
  // The browser died: environments made from now on belong to the next one. Returns the
  // dead browser's number.
  static int BrowserDied();
  // A dead browser's exit has not come yet: it still holds the user-data folder.
  static bool ExitPending();
  // The dead browser `browser` and all it started have exited: BrowserProcessExited on
  // every live environment of that browser.
  static void RaiseBrowserProcessExited(int browser, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind,
                                        UINT32 pid);

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parentWindow,
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int statusCode, LPCWSTR reasonPhrase, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) override;
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* versionInfo) override;
  STANDIN_EVENT(NewBrowserVersionAvailable, ICoreWebView2NewBrowserVersionAvailableEventHandler)
  // ICoreWebView2Environment2..4: not used by the program.
  HRESULT STDMETHODCALLTYPE CreateWebResourceRequest(LPCWSTR, LPCWSTR, IStream*, LPCWSTR,
                                                     ICoreWebView2WebResourceRequest**) override {
    return Unused("CreateWebResourceRequest");
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2CompositionController(
      HWND, ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler*) override {
    return Unused("CreateCoreWebView2CompositionController");
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2PointerInfo(ICoreWebView2PointerInfo**) override {
    return Unused("CreateCoreWebView2PointerInfo");
  }
  HRESULT STDMETHODCALLTYPE GetAutomationProviderForWindow(HWND, IUnknown**) override {
    return Unused("GetAutomationProviderForWindow");
  }
  // ICoreWebView2Environment5
  STANDIN_EVENT(BrowserProcessExited, ICoreWebView2BrowserProcessExitedEventHandler)

 private:
  bool Answers(REFIID iid) const override;
  void OnFinalRelease() override;
  EventTable events_;
  int browser_;
};

}  // namespace valdenne::tests::standin
