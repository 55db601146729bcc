/*
 * Declares COM objects that implement the WebView2 settings, web view and controller interfaces
 * for tests, along with a drop target for the runtime's widget window. The program drives them
 * through the interface methods, and the page back end owned by the web view reaches the program's
 * handlers through the Raise methods. Web view and controller each keep their own event table and
 * closed flag, and each has a private Call that takes a method's name, its fields and the intended
 * result. Closing the controller also ends the web view, so the order in which the program closes
 * and calls matters.
 */
#pragma once

#include "standin_backend.h"
#include "standin_objects.h"

namespace valdenne::tests::standin {

// ICoreWebView2Settings9 derives from each earlier settings interface, so one object serves
// callers of all those versions. Answers decides which of their interface ids the object admits
// to.
class Settings final : public ComObject<ICoreWebView2Settings9> {
 public:
  Settings();

// The property name becomes both the method names and, through #Name, the key under which the
// value is kept. STANDIN_FLAG(IsScriptEnabled) yields get_IsScriptEnabled and put_IsScriptEnabled,
// both working on the key "IsScriptEnabled". INT32 and the Win32 BOOL are both int, so the
// overrides match an interface declared with either.
#define STANDIN_FLAG(Name)                                                                      \
  HRESULT STDMETHODCALLTYPE get_##Name(INT32* value) override { return GetFlag(#Name, value); } \
  HRESULT STDMETHODCALLTYPE put_##Name(INT32 value) override { return PutFlag(#Name, value); }
  STANDIN_FLAG(IsScriptEnabled)
  STANDIN_FLAG(IsWebMessageEnabled)
  STANDIN_FLAG(AreDefaultScriptDialogsEnabled)
  STANDIN_FLAG(IsStatusBarEnabled)
  STANDIN_FLAG(AreDevToolsEnabled)
  STANDIN_FLAG(AreDefaultContextMenusEnabled)
  STANDIN_FLAG(AreHostObjectsAllowed)
  STANDIN_FLAG(IsZoomControlEnabled)
  STANDIN_FLAG(IsBuiltInErrorPageEnabled)
  STANDIN_FLAG(AreBrowserAcceleratorKeysEnabled)
  STANDIN_FLAG(IsPasswordAutosaveEnabled)
  STANDIN_FLAG(IsGeneralAutofillEnabled)
  STANDIN_FLAG(IsPinchZoomEnabled)
  STANDIN_FLAG(IsSwipeNavigationEnabled)
  STANDIN_FLAG(IsReputationCheckingRequired)
  STANDIN_FLAG(IsNonClientRegionSupportEnabled)
#undef STANDIN_FLAG

  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE
  get_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS* value) override;
  HRESULT STDMETHODCALLTYPE
  put_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS value) override;

  // A flag as the page back end reads it (not a call of the program's).
  bool Flag(const std::string& name) const {
    // A name without an entry reads as false, so a misspelt one gives no error. The key has to be
    // the property name exactly as written in the STANDIN_FLAG list. Looking it up with find, not
    // with [], keeps the method const and adds no entry.
    const auto found = flags_.find(name);
    return found != flags_.end() && found->second != 0;
  }
  const std::wstring& userAgent() const { return userAgent_; }

 private:
  bool Answers(REFIID iid) const override;
  HRESULT GetFlag(const char* name, INT32* value);
  HRESULT PutFlag(const char* name, INT32 value);

  // Keyed by property name without get_ or put_. The raw INT32 is kept, and Flag treats each
  // nonzero value as true.
  std::map<std::string, INT32> flags_;
  // Starts with the default agent, so the page back end has one to use even if the program never
  // sets its own.
  std::wstring userAgent_ = kUserAgent;
  // The braces zero the value, which in this flags enum means that no toolbar item is hidden.
  COREWEBVIEW2_PDF_TOOLBAR_ITEMS hiddenPdfToolbarItems_{};
};

// One filter of AddWebResourceRequestedFilter(WithRequestSourceKinds).
struct ResourceFilter {
  std::wstring uri;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
  // A bit mask of COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS values. As a plain integer it can
  // be tested with & and no cast.
  UINT32 sourceKinds;
  bool everyFrame;  // the newer call: cross-origin and sandboxed frames too
};

// ICoreWebView2_22 carries the methods of each earlier version, and all of them need an override
// here or the class would be abstract and couldn't be created. The order of the declarations below
// is free, because the interfaces fix the vtable layout.
class WebView final : public ComObject<ICoreWebView2_22> {
 public:
  WebView(Environment* environment, Controller* controller);
  ~WebView() override;

  // For the page: events as the runtime raises them.
  bool Intercepts(const RequestSpec& request) const;
  // Returns copies in the order of filters_, repeated patterns included. Context and source kinds
  // are left out, so the list alone can't tell whether a request would be intercepted; Intercepts
  // is there for that.
  std::vector<std::wstring> FilterUris() const {
    std::vector<std::wstring> uris;
    for (const ResourceFilter& filter : filters_) uris.push_back(filter.uri);
    return uris;
  }
  // Args travel by pointer in the Raise methods that take them, so an answer that a handler sets
  // on the object can be read by the caller afterwards.
  void RaiseWebResourceRequested(RequestArgs* args);
  void RaiseWebMessageReceived(MessageArgs* args);
  void RaiseNavigationStarting(NavigationArgs* args);
  void RaiseContentLoading(ContentLoadingArgs* args);
  void RaiseNewWindowRequested(NewWindowArgs* args);
  void RaiseWindowCloseRequested();
  // A browser death also moves the web view to the Closed state: every later call fails
  // with ERROR_INVALID_STATE, as a real runtime's do.
  void RaiseProcessFailed(const ProcessFailure& failure);
  // Empty until a key has been stored, so callers have to test the optional before they use it.
  const std::optional<std::string>& key() const { return key_; }
  const std::wstring& source() const { return source_; }
  // The top document the page committed (get_Source).
  void NoteSource(std::wstring uri) { source_ = std::move(uri); }
  bool browserGone() const { return browserGone_; }

  // The controller closed: handlers go, later calls are violations.
  void OnControllerClosed();
  // Passes on edges, not a size: a left of 10 and a right of 1010 make a width of 1000. page_ is
  // used without a null test, so the back end has to exist before bounds are reported.
  void OnBoundsChanged(const RECT& bounds) { page_->BoundsChanged(bounds); }
  // Refers to the live object, not a snapshot: a flag the program changes later shows through the
  // same reference.
  const Settings& settings() const { return *settings_; }

  // ICoreWebView2
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override;
  // By WebView2 convention a string returned through an LPWSTR* belongs to the caller, who frees
  // it with CoTaskMemFree. The same goes for the title, status bar text, favicon and user agent
  // getters.
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR htmlContent) override;
  // Takes the event's name and its handler interface, and supplies the add_ and remove_ methods
  // that the COM interface demands for that event. A wrong handler type would leave the pure
  // virtual without an override.
  STANDIN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  STANDIN_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler)
  STANDIN_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler)
  STANDIN_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler)
  STANDIN_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  STANDIN_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  STANDIN_EVENT(FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  STANDIN_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler)
  STANDIN_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
  STANDIN_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler)
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR javaScript,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
  // The id is the string that the completion handler of AddScriptToExecuteOnDocumentCreated
  // received, so a script can't be removed before that completion has arrived.
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override;
  HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR javaScript, ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE
  CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT imageFormat, IStream* imageStream,
                 ICoreWebView2CapturePreviewCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE Reload() override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR webMessageAsJson) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR webMessageAsString) override;
  STANDIN_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler)
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(
      LPCWSTR methodName, LPCWSTR parametersAsJson,
      ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT* value) override;
  HRESULT STDMETHODCALLTYPE get_CanGoBack(INT32* canGoBack) override;
  HRESULT STDMETHODCALLTYPE get_CanGoForward(INT32* canGoForward) override;
  HRESULT STDMETHODCALLTYPE GoBack() override;
  HRESULT STDMETHODCALLTYPE GoForward() override;
  HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(
      LPCWSTR eventName, ICoreWebView2DevToolsProtocolEventReceiver** receiver) override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  STANDIN_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)
  STANDIN_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler)
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override;
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, VARIANT* object) override;
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) override;
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override;
  STANDIN_EVENT(ContainsFullScreenElementChanged,
                ICoreWebView2ContainsFullScreenElementChangedEventHandler)
  HRESULT STDMETHODCALLTYPE
  get_ContainsFullScreenElement(INT32* containsFullScreenElement) override;
  STANDIN_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler)
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) override;
  // A ResourceFilter has no token or id, so the program can name the filter to remove only by the
  // values it was added with.
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) override;
  STANDIN_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler)

  // ICoreWebView2_2
  STANDIN_EVENT(WebResourceResponseReceived, ICoreWebView2WebResourceResponseReceivedEventHandler)
  HRESULT STDMETHODCALLTYPE
  NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest* request) override;
  STANDIN_EVENT(DOMContentLoaded, ICoreWebView2DOMContentLoadedEventHandler)
  HRESULT STDMETHODCALLTYPE get_CookieManager(ICoreWebView2CookieManager** cookieManager) override;
  HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment** environment) override;
  // ICoreWebView2_3
  HRESULT STDMETHODCALLTYPE TrySuspend(ICoreWebView2TrySuspendCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE Resume() override;
  HRESULT STDMETHODCALLTYPE get_IsSuspended(INT32* isSuspended) override;
  HRESULT STDMETHODCALLTYPE
  SetVirtualHostNameToFolderMapping(LPCWSTR hostName, LPCWSTR folderPath,
                                    COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND accessKind) override;
  HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping(LPCWSTR hostName) override;
  // ICoreWebView2_4
  STANDIN_EVENT(FrameCreated, ICoreWebView2FrameCreatedEventHandler)
  STANDIN_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler)
  // ICoreWebView2_5
  STANDIN_EVENT(ClientCertificateRequested, ICoreWebView2ClientCertificateRequestedEventHandler)
  // ICoreWebView2_6
  HRESULT STDMETHODCALLTYPE OpenTaskManagerWindow() override;
  // ICoreWebView2_7
  HRESULT STDMETHODCALLTYPE PrintToPdf(LPCWSTR resultFilePath,
                                       ICoreWebView2PrintSettings* printSettings,
                                       ICoreWebView2PrintToPdfCompletedHandler* handler) override;
  // ICoreWebView2_8
  STANDIN_EVENT(IsMutedChanged, ICoreWebView2IsMutedChangedEventHandler)
  HRESULT STDMETHODCALLTYPE get_IsMuted(INT32* value) override;
  HRESULT STDMETHODCALLTYPE put_IsMuted(INT32 value) override;
  STANDIN_EVENT(IsDocumentPlayingAudioChanged,
                ICoreWebView2IsDocumentPlayingAudioChangedEventHandler)
  HRESULT STDMETHODCALLTYPE get_IsDocumentPlayingAudio(INT32* value) override;
  // ICoreWebView2_9
  STANDIN_EVENT(IsDefaultDownloadDialogOpenChanged,
                ICoreWebView2IsDefaultDownloadDialogOpenChangedEventHandler)
  HRESULT STDMETHODCALLTYPE get_IsDefaultDownloadDialogOpen(INT32* value) override;
  HRESULT STDMETHODCALLTYPE OpenDefaultDownloadDialog() override;
  HRESULT STDMETHODCALLTYPE CloseDefaultDownloadDialog() override;
  HRESULT STDMETHODCALLTYPE get_DefaultDownloadDialogCornerAlignment(
      COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT* value) override;
  HRESULT STDMETHODCALLTYPE put_DefaultDownloadDialogCornerAlignment(
      COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT value) override;
  HRESULT STDMETHODCALLTYPE get_DefaultDownloadDialogMargin(POINT* value) override;
  HRESULT STDMETHODCALLTYPE put_DefaultDownloadDialogMargin(POINT value) override;
  // ICoreWebView2_10
  STANDIN_EVENT(BasicAuthenticationRequested, ICoreWebView2BasicAuthenticationRequestedEventHandler)
  // ICoreWebView2_11
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethodForSession(
      LPCWSTR sessionId, LPCWSTR methodName, LPCWSTR parametersAsJson,
      ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler) override;
  STANDIN_EVENT(ContextMenuRequested, ICoreWebView2ContextMenuRequestedEventHandler)
  // ICoreWebView2_12
  STANDIN_EVENT(StatusBarTextChanged, ICoreWebView2StatusBarTextChangedEventHandler)
  HRESULT STDMETHODCALLTYPE get_StatusBarText(LPWSTR* value) override;
  // ICoreWebView2_13
  HRESULT STDMETHODCALLTYPE get_Profile(ICoreWebView2Profile** value) override;
  // ICoreWebView2_14
  STANDIN_EVENT(ServerCertificateErrorDetected,
                ICoreWebView2ServerCertificateErrorDetectedEventHandler)
  HRESULT STDMETHODCALLTYPE ClearServerCertificateErrorActions(
      ICoreWebView2ClearServerCertificateErrorActionsCompletedHandler* handler) override;
  // ICoreWebView2_15
  STANDIN_EVENT(FaviconChanged, ICoreWebView2FaviconChangedEventHandler)
  HRESULT STDMETHODCALLTYPE get_FaviconUri(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE GetFavicon(COREWEBVIEW2_FAVICON_IMAGE_FORMAT format,
                                       ICoreWebView2GetFaviconCompletedHandler* handler) override;
  // ICoreWebView2_16
  HRESULT STDMETHODCALLTYPE Print(ICoreWebView2PrintSettings* printSettings,
                                  ICoreWebView2PrintCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE ShowPrintUI(COREWEBVIEW2_PRINT_DIALOG_KIND printDialogKind) override;
  HRESULT STDMETHODCALLTYPE
  PrintToPdfStream(ICoreWebView2PrintSettings* printSettings,
                   ICoreWebView2PrintToPdfStreamCompletedHandler* handler) override;
  // ICoreWebView2_17
  HRESULT STDMETHODCALLTYPE PostSharedBufferToScript(ICoreWebView2SharedBuffer* sharedBuffer,
                                                     COREWEBVIEW2_SHARED_BUFFER_ACCESS access,
                                                     LPCWSTR additionalDataAsJson) override;
  // ICoreWebView2_18
  STANDIN_EVENT(LaunchingExternalUriScheme, ICoreWebView2LaunchingExternalUriSchemeEventHandler)
  // ICoreWebView2_19
  HRESULT STDMETHODCALLTYPE
  get_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL* value) override;
  HRESULT STDMETHODCALLTYPE
  put_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL value) override;
  // ICoreWebView2_20
  HRESULT STDMETHODCALLTYPE get_FrameId(UINT* value) override;
  // ICoreWebView2_21
  HRESULT STDMETHODCALLTYPE ExecuteScriptWithResult(
      LPCWSTR javaScript, ICoreWebView2ExecuteScriptWithResultCompletedHandler* handler) override;
  // ICoreWebView2_22
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext,
      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS requestSourceKinds) override;
  // Takes the source kinds too, since two filters may share uri and context and differ in nothing
  // else.
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext,
      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS requestSourceKinds) override;

 private:
  bool Answers(REFIID iid) const override;
  // Overridden here and in Controller, the classes that hold pointers to other objects. Settings
  // and RuntimeDropTarget hold none and keep the base behaviour.
  void OnFinalRelease() override;
  // Records a call; one made after the controller closed is a violation.
  HRESULT Call(const char* method, Json fields, HRESULT hr);
  // Gives an interface method a body when the program isn't expected to need it: the call is
  // recorded with {"unused": true} and gets E_NOTIMPL. An unexpected use so shows up in the record
  // and doesn't pass for success.
  HRESULT NotUsed(const char* method) { return Call(method, {{"unused", true}}, E_NOTIMPL); }

  // A raw pointer, as are controller_ and settings_. Destroying the member releases nothing, so a
  // reference held through one of them has to be released explicitly.
  Environment* environment_;
  // Controller points back through webView_. Counted references in both directions would form a
  // cycle that keeps both objects alive.
  Controller* controller_;
  Settings* settings_;
  EventTable events_;
  // A vector can hold equal filters side by side, and FilterUris would then list their pattern
  // twice.
  std::vector<ResourceFilter> filters_;
  int scriptsAdded_ = 0;
  int scriptsPending_ = 0;
  std::optional<std::string> key_;
  // Gives source() a valid URI before the page has committed its first document through
  // NoteSource.
  std::wstring source_ = L"about:blank";
  // Kept apart from browserGone_ because the two differ for a later call: after a close the call
  // is the program's mistake, after a browser death it only fails.
  bool closed_ = false;
  bool browserGone_ = false;
  int failures_ = 0;
  // Owned by the web view alone. Being declared last it is destroyed first, while the event table,
  // filters and source above still exist.
  std::unique_ptr<PageBackend> page_;
};

// The drop target the runtime registers on its widget window; the program is to replace it.
class RuntimeDropTarget final : public ComObject<IDropTarget> {
 public:
  RuntimeDropTarget() : ComObject("DropTarget", "runtime") {}
  // In the OLE protocol DragEnter comes first, DragOver repeats, and the sequence ends with either
  // DragLeave or Drop, not both.
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject*, DWORD, POINTL, DWORD*) override;
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD*) override;
  HRESULT STDMETHODCALLTYPE DragLeave() override;
  HRESULT STDMETHODCALLTYPE Drop(IDataObject*, DWORD, POINTL, DWORD*) override;

 private:
  // One comparison is enough here, unlike in the versioned WebView2 interfaces with their chain of
  // ids.
  bool Answers(REFIID iid) const override { return iid == IID_IDropTarget; }
  // OLE may query a registered target on its own account, so such queries would say nothing about
  // the program.
  bool LogsQueries() const override { return false; }
};

// Implements only the first controller interface, so what Controller2 and later add, such as the
// default background colour, isn't available from this object.
class Controller final : public ComObject<ICoreWebView2Controller> {
 public:
  Controller(Environment* environment, HWND parent);

  HWND parent() const { return parent_; }
  HWND mainWindow() const { return mainWindow_; }
  // The runtime's own windows and what the program made of their drop target, and where
  // the keyboard focus is (an "event" line).
  Json WindowsJson() const;

  HRESULT STDMETHODCALLTYPE get_IsVisible(INT32* isVisible) override;
  HRESULT STDMETHODCALLTYPE put_IsVisible(INT32 isVisible) override;
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override;
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override;
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoomFactor) override;
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoomFactor) override;
  STANDIN_EVENT(ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler)
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoomFactor) override;
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override;
  STANDIN_EVENT(MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler)
  STANDIN_EVENT(GotFocus, ICoreWebView2FocusChangedEventHandler)
  STANDIN_EVENT(LostFocus, ICoreWebView2FocusChangedEventHandler)
  STANDIN_EVENT(AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler)
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parentWindow) override;
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parentWindow) override;
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override;
  // The web view learns of the close through OnControllerClosed, so one call ends both objects. A
  // second Close() is tolerated, which lets clean-up paths call it without tracking whether it has
  // already run.
  HRESULT STDMETHODCALLTYPE Close() override;
  // By COM rules the returned pointer carries a reference that the caller has to release. The same
  // holds for the other getters that hand out interfaces, such as get_Settings and
  // get_Environment.
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** coreWebView2) override;

 private:
  bool Answers(REFIID iid) const override;
  void OnFinalRelease() override;
  // Records a call with whether the parent window still exists; after Close() every call
  // but Close() is a violation and fails.
  HRESULT Call(const char* method, Json fields, HRESULT hr);

  HWND parent_;
  HWND mainWindow_;
  // The runtime's own windows, made a little after the completion as real runtimes do:
  // a child of the parent, and under it the widget that holds the runtime's drop target.
  void CreateWindows();

  // Null until CreateWindows has run, as are widget_ and dropTarget_. Code that reads them has to
  // expect a controller whose windows don't exist yet.
  HWND view_ = nullptr;
  HWND widget_ = nullptr;
  // OLE takes its own reference in RegisterDragDrop and drops it in RevokeDragDrop. A window holds
  // one target at a time, so a replacement can be registered only after this one is revoked.
  RuntimeDropTarget* dropTarget_ = nullptr;
  // Has no default value, unlike the pointers above, so the constructor must set it.
  WebView* webView_;
  EventTable events_;
  bool closed_ = false;
  INT32 visible_ = 0;
  // Without the braces the four edges would be indeterminate; with them the rectangle starts
  // empty.
  RECT bounds_{};
  // A ratio, not a percentage: 1.0 is 100 % and 1.5 is 150 %.
  double zoomFactor_ = 1.0;
};

}  // namespace valdenne::tests::standin
