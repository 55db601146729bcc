#pragma once

// The stand-in runtime's own declarations of the WebView2 COM interfaces it implements and
// calls, written apart from Microsoft's WebView2.h on purpose: the program compiles against
// Microsoft's header, the stand-in against these, so that a fault in one is not mirrored
// in the other. Each interface derives from its base and has its methods, pure virtual and
// __stdcall, in the vtable slots the runtime answers by (the number after each method).
// Methods never called are declared all the same wherever a later slot is used: leaving
// one out would shift every method after it. tests/windows/webview2_slots_test.cpp checks
// every slot and IID against Microsoft's header.

#include <windows.h>
// After windows.h.
#include <oaidl.h>
#include <objidl.h>

namespace valdenne::tests::standin::wv {

// Goes by value into the remove_ methods, so its size is part of the binary contract: 8 bytes, one
// register on x64 and two stack words on x86. EventTable counts tokens from 1, so a zeroed token
// matches no handler.
struct EventRegistrationToken {
  INT64 value;
};

// The fixed base type makes the parameter of MoveFocus 4 bytes wide whatever values are listed.
// The numbers cross the binary boundary, so an entry may be added but an existing one not
// renumbered.
enum COREWEBVIEW2_MOVE_FOCUS_REASON : UINT32 {
  COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0x00000000,
  COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT = 0x00000001,
  COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS = 0x00000002,
};

// Used in filters, where ALL stands for whatever the context is, and in the event arguments, which
// name the context of one request. The values count up and are not bits, so two contexts can't be
// joined in one filter: DOCUMENT | STYLESHEET is 1 | 2 = 3, which means IMAGE.
enum COREWEBVIEW2_WEB_RESOURCE_CONTEXT : UINT32 {
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL = 0x00000000,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT = 0x00000001,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET = 0x00000002,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE = 0x00000003,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA = 0x00000004,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT = 0x00000005,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT = 0x00000006,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST = 0x00000007,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH = 0x00000008,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_TEXT_TRACK = 0x00000009,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_EVENT_SOURCE = 0x0000000A,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_WEBSOCKET = 0x0000000B,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MANIFEST = 0x0000000C,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SIGNED_EXCHANGE = 0x0000000D,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_PING = 0x0000000E,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_CSP_VIOLATION_REPORT = 0x0000000F,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER = 0x00000010,
};

// These are bits and can be joined, unlike the contexts above: DOCUMENT | SERVICE_WORKER is 1 | 4
// = 5. In C++ the joined value is an integer and needs a cast back to the enum. ALL sets all 32
// bits, a value that fits the unsigned base type but not a signed 32-bit one.
enum COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS : UINT32 {
  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_NONE = 0x00000000,
  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT = 0x00000001,
  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SHARED_WORKER = 0x00000002,
  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER = 0x00000004,
  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL = 0xFFFFFFFF,
};

// DEFAULT is 0, so an option that was zeroed and never set asks for the default style.
enum COREWEBVIEW2_SCROLLBAR_STYLE : UINT32 {
  COREWEBVIEW2_SCROLLBAR_STYLE_DEFAULT = 0x00000000,
  COREWEBVIEW2_SCROLLBAR_STYLE_FLUENT_OVERLAY = 0x00000001,
};

// A browser exit has the value 0, so a variable that was zeroed and never filled looks like one.
// Check the HRESULT of get_ProcessFailedKind before trusting the kind.
enum COREWEBVIEW2_PROCESS_FAILED_KIND : UINT32 {
  COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED = 0x00000000,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED = 0x00000001,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE = 0x00000002,
  COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED = 0x00000003,
  COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED = 0x00000004,
  COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED = 0x00000005,
  COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED = 0x00000006,
  COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED = 0x00000007,
  COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED = 0x00000008,
  COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED = 0x00000009,
};

// Enumerations the program passes through untouched; all are 32-bit.
enum COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT : UINT32 {};
// No values need listing: with a fixed base type the enum can hold the whole UINT32 range, so a
// number unknown here passes through unchanged.
enum COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT : UINT32 {};
enum COREWEBVIEW2_FAVICON_IMAGE_FORMAT : UINT32 {};
enum COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND : UINT32 {};
enum COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL : UINT32 {};
enum COREWEBVIEW2_PDF_TOOLBAR_ITEMS : UINT32 {};
enum COREWEBVIEW2_PRINT_DIALOG_KIND : UINT32 {};
enum COREWEBVIEW2_SHARED_BUFFER_ACCESS : UINT32 {};

// Interfaces that only appear as parameters of methods the program never calls.
struct ICoreWebView2AcceleratorKeyPressedEventHandler;
// A declaration without a body is enough for a pointer parameter, as the pointer's size and the
// way it is passed don't depend on what it points to. Calling a method through such a pointer
// needs the full interface with its slots.
struct ICoreWebView2BasicAuthenticationRequestedEventHandler;
struct ICoreWebView2CallDevToolsProtocolMethodCompletedHandler;
struct ICoreWebView2CapturePreviewCompletedHandler;
struct ICoreWebView2ClearServerCertificateErrorActionsCompletedHandler;
struct ICoreWebView2ClientCertificateRequestedEventHandler;
struct ICoreWebView2ContainsFullScreenElementChangedEventHandler;
struct ICoreWebView2ContentLoadingEventHandler;
struct ICoreWebView2ContextMenuRequestedEventHandler;
struct ICoreWebView2CookieManager;
struct ICoreWebView2DOMContentLoadedEventHandler;
struct ICoreWebView2DevToolsProtocolEventReceiver;
struct ICoreWebView2DocumentTitleChangedEventHandler;
struct ICoreWebView2DownloadStartingEventHandler;
struct ICoreWebView2ExecuteScriptWithResultCompletedHandler;
struct ICoreWebView2FaviconChangedEventHandler;
struct ICoreWebView2FocusChangedEventHandler;
struct ICoreWebView2FrameCreatedEventHandler;
struct ICoreWebView2GetFaviconCompletedHandler;
struct ICoreWebView2HistoryChangedEventHandler;
struct ICoreWebView2IsDefaultDownloadDialogOpenChangedEventHandler;
struct ICoreWebView2IsDocumentPlayingAudioChangedEventHandler;
struct ICoreWebView2IsMutedChangedEventHandler;
struct ICoreWebView2LaunchingExternalUriSchemeEventHandler;
struct ICoreWebView2MoveFocusRequestedEventHandler;
struct ICoreWebView2NavigationCompletedEventHandler;
struct ICoreWebView2NewBrowserVersionAvailableEventHandler;
struct ICoreWebView2PermissionRequestedEventHandler;
struct ICoreWebView2PrintCompletedHandler;
struct ICoreWebView2PrintSettings;
struct ICoreWebView2PrintToPdfCompletedHandler;
struct ICoreWebView2PrintToPdfStreamCompletedHandler;
struct ICoreWebView2Profile;
struct ICoreWebView2ScriptDialogOpeningEventHandler;
struct ICoreWebView2ServerCertificateErrorDetectedEventHandler;
struct ICoreWebView2SharedBuffer;
struct ICoreWebView2SourceChangedEventHandler;
struct ICoreWebView2StatusBarTextChangedEventHandler;
struct ICoreWebView2TrySuspendCompletedHandler;
struct ICoreWebView2WebResourceResponseReceivedEventHandler;
struct ICoreWebView2WindowFeatures;
struct ICoreWebView2ZoomFactorChangedEventHandler;

// Interfaces declared below that appear as parameters before their declaration.
struct ICoreWebView2Environment;
// These names must be known before the first interface uses them. CreateCoreWebView2Controller,
// for one, takes a handler that is defined far below.
struct ICoreWebView2EnvironmentOptions;
struct ICoreWebView2EnvironmentOptions2;
struct ICoreWebView2EnvironmentOptions8;
struct ICoreWebView2Controller;
struct ICoreWebView2;
struct ICoreWebView2_2;
struct ICoreWebView2_3;
struct ICoreWebView2_4;
struct ICoreWebView2_5;
struct ICoreWebView2_6;
struct ICoreWebView2_7;
struct ICoreWebView2_8;
struct ICoreWebView2_9;
struct ICoreWebView2_10;
struct ICoreWebView2_11;
struct ICoreWebView2_12;
struct ICoreWebView2_13;
struct ICoreWebView2_14;
struct ICoreWebView2_15;
struct ICoreWebView2_16;
struct ICoreWebView2_17;
struct ICoreWebView2_18;
struct ICoreWebView2_19;
struct ICoreWebView2_20;
struct ICoreWebView2_21;
struct ICoreWebView2_22;
struct ICoreWebView2Settings;
struct ICoreWebView2Settings2;
struct ICoreWebView2Settings3;
struct ICoreWebView2Settings4;
struct ICoreWebView2Settings5;
struct ICoreWebView2Settings6;
struct ICoreWebView2Settings7;
struct ICoreWebView2Settings8;
struct ICoreWebView2Settings9;
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;
struct ICoreWebView2ExecuteScriptCompletedHandler;
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
struct ICoreWebView2WebResourceRequestedEventHandler;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs2;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2HttpRequestHeaders;
struct ICoreWebView2HttpResponseHeaders;
struct ICoreWebView2HttpHeadersCollectionIterator;
struct ICoreWebView2Deferral;
struct ICoreWebView2WebMessageReceivedEventHandler;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2NavigationStartingEventHandler;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventHandler;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2WindowCloseRequestedEventHandler;
struct ICoreWebView2ProcessFailedEventHandler;
struct ICoreWebView2ProcessFailedEventArgs;

// IUnknown fills slots 0 to 2 with QueryInterface, AddRef and Release, so an interface derived
// straight from it starts at 3. On x64 that is byte 3 * 8 = 24 of the vtable, on x86 byte 3 * 4 =
// 12.
struct ICoreWebView2Environment : IUnknown {
  static constexpr IID kIid = {
      0xB96D755E, 0x0319, 0x4E92, {0xA2, 0x96, 0x23, 0x43, 0x6F, 0x46, 0xA1, 0xFC}};
  // The returned HRESULT tells whether the request was taken on. The controller, or the reason
  // there is none, arrives later in the handler's Invoke, so nothing may rely on a controller
  // right after this call.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parentWindow,
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;  // 3
  // The new response comes with a reference that the caller releases. It has no tie to a request
  // yet: it takes effect once it is given to put_Response on the event arguments. The headers are
  // a single string with line breaks between them, not a collection.
  virtual HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int statusCode, LPCWSTR reasonPhrase, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) = 0;           // 4
  // Strings that come out through LPWSTR* follow the COM rule: the callee allocates them and the
  // caller frees them with CoTaskMemFree. Strings that go in as LPCWSTR stay the caller's.
  virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* versionInfo) = 0;  // 5
  virtual HRESULT STDMETHODCALLTYPE
  add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler* eventHandler,
                                 EventRegistrationToken* token) = 0;  // 6
  virtual HRESULT STDMETHODCALLTYPE
  remove_NewBrowserVersionAvailable(EventRegistrationToken token) = 0;  // 7
};

// The roles are turned round here: the program supplies this object and the runtime calls its
// getters while it creates the environment. A string returned by a getter is therefore the
// runtime's to free.
struct ICoreWebView2EnvironmentOptions : IUnknown {
  static constexpr IID kIid = {
      0x2FDE08A8, 0x1E9A, 0x4766, {0x8C, 0x05, 0x95, 0xA9, 0xCE, 0xB9, 0xD1, 0xC5}};
  virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) = 0;      // 3
  virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;      // 4
  virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;                        // 5
  virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;                        // 6
  virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;  // 7
  virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;  // 8
  // Truth values are INT32 here, the same 4-byte integer as the Windows BOOL, with nonzero as
  // true. A C++ bool would fill one byte of the caller's four and leave the other three as they
  // were.
  virtual HRESULT STDMETHODCALLTYPE
  get_AllowSingleSignOnUsingOSPrimaryAccount(INT32* allow) = 0;  // 9
  virtual HRESULT STDMETHODCALLTYPE
  put_AllowSingleSignOnUsingOSPrimaryAccount(INT32 allow) = 0;  // 10
};

// In spite of its number this does not continue ICoreWebView2EnvironmentOptions: it derives from
// IUnknown and counts from 3 again. It has to be reached by QueryInterface; a plain cast from the
// first options interface would end up in get_AdditionalBrowserArguments, which has slot 3 there.
struct ICoreWebView2EnvironmentOptions2 : IUnknown {
  static constexpr IID kIid = {
      0xFF85C98A, 0x1BA7, 0x4A6B, {0x90, 0xC8, 0x2B, 0x75, 0x2C, 0x89, 0xE9, 0xE2}};
  virtual HRESULT STDMETHODCALLTYPE get_ExclusiveUserDataFolderAccess(INT32* value) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE put_ExclusiveUserDataFolderAccess(INT32 value) = 0;   // 4
};

// Again a chain of its own. One object that implements several of the options interfaces has a
// vtable pointer for each chain, so QueryInterface must return a different address depending on
// the IID.
struct ICoreWebView2EnvironmentOptions8 : IUnknown {
  static constexpr IID kIid = {
      0x7C7ECF51, 0xE918, 0x5CAF, {0x85, 0x3C, 0xE9, 0xA2, 0xBC, 0xC2, 0x77, 0x75}};
  virtual HRESULT STDMETHODCALLTYPE
  get_ScrollBarStyle(COREWEBVIEW2_SCROLLBAR_STYLE* value) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE
  put_ScrollBarStyle(COREWEBVIEW2_SCROLLBAR_STYLE value) = 0;  // 4
};

// The host window's side of a web view: visibility, bounds, zoom, focus and lifetime, in 23
// methods from slot 3 to slot 25. What concerns the page itself is reached through
// get_CoreWebView2.
struct ICoreWebView2Controller : IUnknown {
  static constexpr IID kIid = {
      0x4D00C0D1, 0x9434, 0x4EB6, {0x80, 0x78, 0x86, 0x97, 0xA5, 0x60, 0x33, 0x4F}};
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(INT32* isVisible) = 0;     // 3
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(INT32 isVisible) = 0;      // 4
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;            // 5
  // RECT goes by value, 16 bytes. On x86 they lie on the stack, so declaring a pointer instead
  // would shift the stack for a __stdcall callee, which removes its own arguments. On x64 the
  // caller passes the address of a copy.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;             // 6
  virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoomFactor) = 0;  // 7
  // The type matters beyond its size: x64 passes a double in a floating-point register, so an
  // 8-byte integer in its place would be read from the wrong register.
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoomFactor) = 0;   // 8
  virtual HRESULT STDMETHODCALLTYPE
  add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler* eventHandler,
                        EventRegistrationToken* token) = 0;  // 9
  virtual HRESULT STDMETHODCALLTYPE
  remove_ZoomFactorChanged(EventRegistrationToken token) = 0;  // 10
  // Applies both values in one call, so there is no moment at which the new bounds stand with the
  // old zoom factor.
  virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds,
                                                           double zoomFactor) = 0;         // 11
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) = 0;  // 12
  virtual HRESULT STDMETHODCALLTYPE
  add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler* eventHandler,
                         EventRegistrationToken* token) = 0;  // 13
  virtual HRESULT STDMETHODCALLTYPE
  remove_MoveFocusRequested(EventRegistrationToken token) = 0;  // 14
  virtual HRESULT STDMETHODCALLTYPE
  add_GotFocus(ICoreWebView2FocusChangedEventHandler* eventHandler,
               EventRegistrationToken* token) = 0;                                      // 15
  virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) = 0;  // 16
  // Shares its handler type with add_GotFocus. One handler object may serve both events, but its
  // Invoke then has to be told by other means which of them it was registered for.
  virtual HRESULT STDMETHODCALLTYPE
  add_LostFocus(ICoreWebView2FocusChangedEventHandler* eventHandler,
                EventRegistrationToken* token) = 0;                                      // 17
  virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) = 0;  // 18
  virtual HRESULT STDMETHODCALLTYPE
  add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* eventHandler,
                            EventRegistrationToken* token) = 0;  // 19
  virtual HRESULT STDMETHODCALLTYPE
  remove_AcceleratorKeyPressed(EventRegistrationToken token) = 0;                        // 20
  virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parentWindow) = 0;            // 21
  virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parentWindow) = 0;             // 22
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;             // 23
  // The runtime holds a reference on each registered handler. A handler that in turn holds the
  // controller or web view forms a cycle that counting alone can't end; closing breaks it, as the
  // handlers are let go then.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;                                         // 24
  // The web view comes out with a reference added for the caller, who releases it apart from the
  // controller's own.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** coreWebView2) = 0;  // 25
};

// The page's side: 58 methods in slots 3 to 60. A published COM interface is frozen, so later
// methods go into derived interfaces and not onto the end of this one. An object that knows just
// this interface has no slot 61 to call.
struct ICoreWebView2 : IUnknown {
  static constexpr IID kIid = {
      0x76ECEACB, 0x0462, 0x4D94, {0xAC, 0x83, 0x42, 0x3A, 0x67, 0x93, 0x77, 0x5E}};
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;                         // 4
  // Returns before the page has loaded. A NavigationStarting handler can still stop the load with
  // put_Cancel, so success here doesn't mean that a document will appear.
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;                           // 5
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR htmlContent) = 0;           // 6
  // The subscription that a test can make fail: under the FailSubscription scenario
  // EventTable::Add answers an event of this name with the scenario's error, keeps no handler and
  // leaves the token unwritten.
  virtual HRESULT STDMETHODCALLTYPE
  add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* eventHandler,
                         EventRegistrationToken* token) = 0;  // 7
  // The token alone names the handler, so it must be kept from the add_ call. EventTable::Remove
  // answers S_OK for an unknown token as well, which means that a wrong one goes unnoticed in the
  // result.
  virtual HRESULT STDMETHODCALLTYPE
  remove_NavigationStarting(EventRegistrationToken token) = 0;  // 8
  virtual HRESULT STDMETHODCALLTYPE
  add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* eventHandler,
                     EventRegistrationToken* token) = 0;                                      // 9
  virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) = 0;  // 10
  virtual HRESULT STDMETHODCALLTYPE
  add_SourceChanged(ICoreWebView2SourceChangedEventHandler* eventHandler,
                    EventRegistrationToken* token) = 0;                                      // 11
  virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken token) = 0;  // 12
  virtual HRESULT STDMETHODCALLTYPE
  add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler* eventHandler,
                     EventRegistrationToken* token) = 0;                                      // 13
  virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken token) = 0;  // 14
  virtual HRESULT STDMETHODCALLTYPE
  add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* eventHandler,
                          EventRegistrationToken* token) = 0;  // 15
  virtual HRESULT STDMETHODCALLTYPE
  remove_NavigationCompleted(EventRegistrationToken token) = 0;  // 16
  // Takes the same handler type as add_NavigationStarting, and the arguments have the same type
  // too. A handler registered for both can't tell from the types whether the top document or a
  // frame is about to navigate.
  virtual HRESULT STDMETHODCALLTYPE
  add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* eventHandler,
                              EventRegistrationToken* token) = 0;  // 17
  virtual HRESULT STDMETHODCALLTYPE
  remove_FrameNavigationStarting(EventRegistrationToken token) = 0;  // 18
  virtual HRESULT STDMETHODCALLTYPE
  add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* eventHandler,
                               EventRegistrationToken* token) = 0;  // 19
  virtual HRESULT STDMETHODCALLTYPE
  remove_FrameNavigationCompleted(EventRegistrationToken token) = 0;  // 20
  virtual HRESULT STDMETHODCALLTYPE
  add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler* eventHandler,
                          EventRegistrationToken* token) = 0;  // 21
  virtual HRESULT STDMETHODCALLTYPE
  remove_ScriptDialogOpening(EventRegistrationToken token) = 0;  // 22
  virtual HRESULT STDMETHODCALLTYPE
  add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* eventHandler,
                          EventRegistrationToken* token) = 0;  // 23
  virtual HRESULT STDMETHODCALLTYPE
  remove_PermissionRequested(EventRegistrationToken token) = 0;  // 24
  // The handler is given the first version of the arguments, which has the kind alone. Further
  // details need a QueryInterface on them, and that may be refused.
  virtual HRESULT STDMETHODCALLTYPE
  add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* eventHandler,
                    EventRegistrationToken* token) = 0;                                      // 25
  virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) = 0;  // 26
  // The script applies to documents made later, not to the one now shown. Its id arrives in the
  // handler; the scripted page confirms with names built from the index, such as standin-script-1
  // for index 1, or with an error if the browser is gone.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR javaScript,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;        // 27
  // Wants the id that the completion handler of slot 27 received, not the script's text. Without
  // that handler the id is lost and the script can't be taken back singly.
  virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;  // 28
  // Runs once, in the document now shown. The scripted page runs nothing and answers S_OK with the
  // JSON text null for whatever script it gets, so a test on it can't check a script's result.
  virtual HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR javaScript, ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;  // 29
  virtual HRESULT STDMETHODCALLTYPE
  CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT imageFormat, IStream* imageStream,
                 ICoreWebView2CapturePreviewCompletedHandler* handler) = 0;                  // 30
  // Not the same as a second Navigate on the scripted page: Reload starts a new page from the web
  // view's source each time, while Navigate is ignored as long as a page exists whose renderer has
  // not failed.
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;                                            // 31
  // The argument must itself be JSON text and reaches the page as the parsed value: 5 arrives as a
  // number. PageBackend has a single PostWebMessage for this method and the next, with isString to
  // tell them apart.
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR webMessageAsJson) = 0;      // 32
  // The text arrives as it stands, so 5 is the string of one character here and needs no quotes or
  // escapes.
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR webMessageAsString) = 0;  // 33
  virtual HRESULT STDMETHODCALLTYPE
  add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                         EventRegistrationToken* token) = 0;  // 34
  virtual HRESULT STDMETHODCALLTYPE
  remove_WebMessageReceived(EventRegistrationToken token) = 0;  // 35
  // Both the parameters and the answer are JSON text, with the answer in the completion handler.
  // The returned HRESULT does not carry the outcome of the protocol method.
  virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(
      LPCWSTR methodName, LPCWSTR parametersAsJson,
      ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler) = 0;    // 36
  virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT* value) = 0;      // 37
  virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(INT32* canGoBack) = 0;        // 38
  virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(INT32* canGoForward) = 0;  // 39
  virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;                               // 40
  virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;                            // 41
  virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(
      LPCWSTR eventName, ICoreWebView2DevToolsProtocolEventReceiver** receiver) = 0;  // 42
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;                                       // 43
  virtual HRESULT STDMETHODCALLTYPE
  add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* eventHandler,
                         EventRegistrationToken* token) = 0;  // 44
  virtual HRESULT STDMETHODCALLTYPE
  remove_NewWindowRequested(EventRegistrationToken token) = 0;  // 45
  virtual HRESULT STDMETHODCALLTYPE
  add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler* eventHandler,
                           EventRegistrationToken* token) = 0;  // 46
  virtual HRESULT STDMETHODCALLTYPE
  remove_DocumentTitleChanged(EventRegistrationToken token) = 0;                               // 47
  virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) = 0;                      // 48
  // VARIANT is the type that needs oaidl.h above, as IStream in CapturePreview needs objidl.h. It
  // goes by pointer, so the caller keeps it and clears it.
  virtual HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, VARIANT* object) = 0;  // 49
  virtual HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) = 0;              // 50
  virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;                                  // 51
  virtual HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
      ICoreWebView2ContainsFullScreenElementChangedEventHandler* eventHandler,
      EventRegistrationToken* token) = 0;  // 52
  virtual HRESULT STDMETHODCALLTYPE
  remove_ContainsFullScreenElementChanged(EventRegistrationToken token) = 0;  // 53
  virtual HRESULT STDMETHODCALLTYPE
  get_ContainsFullScreenElement(INT32* containsFullScreenElement) = 0;  // 54
  // A handler alone sees no requests: the event is raised for those that match a filter added in
  // slot 57. Both calls are needed before the navigation whose requests are to be caught.
  virtual HRESULT STDMETHODCALLTYPE
  add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* eventHandler,
                           EventRegistrationToken* token) = 0;  // 55
  virtual HRESULT STDMETHODCALLTYPE
  remove_WebResourceRequested(EventRegistrationToken token) = 0;  // 56
  // The address is a pattern in which * stands for any run of characters and ? for one. A request
  // must match both the pattern and the context, so one address with two contexts takes two
  // filters.
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) = 0;  // 57
  // A filter has no token; it is found again by its address and context, so both must be given as
  // they were when it was added.
  virtual HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) = 0;  // 58
  virtual HRESULT STDMETHODCALLTYPE
  add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* eventHandler,
                           EventRegistrationToken* token) = 0;  // 59
  virtual HRESULT STDMETHODCALLTYPE
  remove_WindowCloseRequested(EventRegistrationToken token) = 0;  // 60
};

// Methods of a derived struct are appended to its base's vtable. IUnknown and ICoreWebView2 take
// slots 0 to 60, hence the start at 61.
struct ICoreWebView2_2 : ICoreWebView2 {
  static constexpr IID kIid = {
      0x9E8F0CF8, 0xE670, 0x4B5E, {0xB2, 0xBC, 0x73, 0xE0, 0x61, 0xE3, 0x18, 0x4C}};
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceResponseReceived(
      ICoreWebView2WebResourceResponseReceivedEventHandler* eventHandler,
      EventRegistrationToken* token) = 0;  // 61
  virtual HRESULT STDMETHODCALLTYPE
  remove_WebResourceResponseReceived(EventRegistrationToken token) = 0;  // 62
  virtual HRESULT STDMETHODCALLTYPE
  NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest* request) = 0;  // 63
  virtual HRESULT STDMETHODCALLTYPE
  add_DOMContentLoaded(ICoreWebView2DOMContentLoadedEventHandler* eventHandler,
                       EventRegistrationToken* token) = 0;  // 64
  virtual HRESULT STDMETHODCALLTYPE
  remove_DOMContentLoaded(EventRegistrationToken token) = 0;  // 65
  virtual HRESULT STDMETHODCALLTYPE
  get_CookieManager(ICoreWebView2CookieManager** cookieManager) = 0;  // 66
  // Leads back from the web view to the environment it came from, which is needed to build
  // responses. The reference is the caller's to release.
  virtual HRESULT STDMETHODCALLTYPE
  get_Environment(ICoreWebView2Environment** environment) = 0;  // 67
};

// Slots 68 to 72. Each numbered interface has its own IID, so a caller asks for the lowest one
// that has the method it needs; an object may answer for this one and refuse the next.
struct ICoreWebView2_3 : ICoreWebView2_2 {
  static constexpr IID kIid = {
      0xA0D6DF20, 0x3B92, 0x416D, {0xAA, 0x0C, 0x43, 0x7A, 0x9C, 0x72, 0x78, 0x57}};
  // The call can be accepted and the suspension still not happen; the outcome comes through the
  // handler.
  virtual HRESULT STDMETHODCALLTYPE
  TrySuspend(ICoreWebView2TrySuspendCompletedHandler* handler) = 0;           // 68
  virtual HRESULT STDMETHODCALLTYPE Resume() = 0;                             // 69
  virtual HRESULT STDMETHODCALLTYPE get_IsSuspended(INT32* isSuspended) = 0;  // 70
  virtual HRESULT STDMETHODCALLTYPE
  SetVirtualHostNameToFolderMapping(LPCWSTR hostName, LPCWSTR folderPath,
                                    COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND accessKind) = 0;  // 71
  virtual HRESULT STDMETHODCALLTYPE
  ClearVirtualHostNameToFolderMapping(LPCWSTR hostName) = 0;  // 72
};

// Slots 73 to 76. On x64 the first of them lies at byte 73 * 8 = 584 of the vtable, on x86 at byte
// 73 * 4 = 292.
struct ICoreWebView2_4 : ICoreWebView2_3 {
  static constexpr IID kIid = {
      0x20D02D59, 0x6DF2, 0x42DC, {0xBD, 0x06, 0xF9, 0x8A, 0x69, 0x4B, 0x13, 0x02}};
  virtual HRESULT STDMETHODCALLTYPE
  add_FrameCreated(ICoreWebView2FrameCreatedEventHandler* eventHandler,
                   EventRegistrationToken* token) = 0;                                      // 73
  virtual HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken token) = 0;  // 74
  virtual HRESULT STDMETHODCALLTYPE
  add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* eventHandler,
                       EventRegistrationToken* token) = 0;  // 75
  virtual HRESULT STDMETHODCALLTYPE
  remove_DownloadStarting(EventRegistrationToken token) = 0;  // 76
};

struct ICoreWebView2_5 : ICoreWebView2_4 {
  static constexpr IID kIid = {
      0xBEDB11B8, 0xD63C, 0x11EB, {0xB8, 0xBC, 0x02, 0x42, 0xAC, 0x13, 0x00, 0x03}};
  virtual HRESULT STDMETHODCALLTYPE
  add_ClientCertificateRequested(ICoreWebView2ClientCertificateRequestedEventHandler* eventHandler,
                                 EventRegistrationToken* token) = 0;  // 77
  virtual HRESULT STDMETHODCALLTYPE
  remove_ClientCertificateRequested(EventRegistrationToken token) = 0;  // 78
};

// A single method, but the link can't be skipped: if ICoreWebView2_7 derived from ICoreWebView2_5,
// PrintToPdf would move from slot 80 to 79 and a caller of it would open the task manager window
// instead.
struct ICoreWebView2_6 : ICoreWebView2_5 {
  static constexpr IID kIid = {
      0x499AADAC, 0xD92C, 0x4589, {0x8A, 0x75, 0x11, 0x1B, 0xFC, 0x16, 0x77, 0x95}};
  virtual HRESULT STDMETHODCALLTYPE OpenTaskManagerWindow() = 0;  // 79
};

// The document is written after the call returns, so the file must not be opened before the
// handler has run.
struct ICoreWebView2_7 : ICoreWebView2_6 {
  static constexpr IID kIid = {
      0x79C24D83, 0x09A3, 0x45AE, {0x94, 0x18, 0x48, 0x7F, 0x32, 0xA5, 0x87, 0x40}};
  virtual HRESULT STDMETHODCALLTYPE
  PrintToPdf(LPCWSTR resultFilePath, ICoreWebView2PrintSettings* printSettings,
             ICoreWebView2PrintToPdfCompletedHandler* handler) = 0;  // 80
};

// Muting can be read, set and watched. Whether the document plays audio can be read and watched
// but not set, so that part has three methods where muting has four: slots 81 to 84 and then 85 to
// 87.
struct ICoreWebView2_8 : ICoreWebView2_7 {
  static constexpr IID kIid = {
      0xE9632730, 0x6E1E, 0x43AB, {0xB7, 0xB8, 0x7B, 0x2C, 0x9E, 0x62, 0xE0, 0x94}};
  virtual HRESULT STDMETHODCALLTYPE
  add_IsMutedChanged(ICoreWebView2IsMutedChangedEventHandler* eventHandler,
                     EventRegistrationToken* token) = 0;                                      // 81
  virtual HRESULT STDMETHODCALLTYPE remove_IsMutedChanged(EventRegistrationToken token) = 0;  // 82
  virtual HRESULT STDMETHODCALLTYPE get_IsMuted(INT32* value) = 0;                            // 83
  virtual HRESULT STDMETHODCALLTYPE put_IsMuted(INT32 value) = 0;                             // 84
  virtual HRESULT STDMETHODCALLTYPE add_IsDocumentPlayingAudioChanged(
      ICoreWebView2IsDocumentPlayingAudioChangedEventHandler* eventHandler,
      EventRegistrationToken* token) = 0;  // 85
  virtual HRESULT STDMETHODCALLTYPE
  remove_IsDocumentPlayingAudioChanged(EventRegistrationToken token) = 0;          // 86
  virtual HRESULT STDMETHODCALLTYPE get_IsDocumentPlayingAudio(INT32* value) = 0;  // 87
};

// Nine methods, slots 88 to 96. The getters for the corner and the margin come before their
// setters, with the enum passed as a plain 32-bit number.
struct ICoreWebView2_9 : ICoreWebView2_8 {
  static constexpr IID kIid = {
      0x4D7B2EAB, 0x9FDC, 0x468D, {0xB9, 0x98, 0xA9, 0x26, 0x0B, 0x5E, 0xD6, 0x51}};
  virtual HRESULT STDMETHODCALLTYPE add_IsDefaultDownloadDialogOpenChanged(
      ICoreWebView2IsDefaultDownloadDialogOpenChangedEventHandler* handler,
      EventRegistrationToken* token) = 0;  // 88
  virtual HRESULT STDMETHODCALLTYPE
  remove_IsDefaultDownloadDialogOpenChanged(EventRegistrationToken token) = 0;          // 89
  virtual HRESULT STDMETHODCALLTYPE get_IsDefaultDownloadDialogOpen(INT32* value) = 0;  // 90
  virtual HRESULT STDMETHODCALLTYPE OpenDefaultDownloadDialog() = 0;                    // 91
  virtual HRESULT STDMETHODCALLTYPE CloseDefaultDownloadDialog() = 0;                   // 92
  virtual HRESULT STDMETHODCALLTYPE get_DefaultDownloadDialogCornerAlignment(
      COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT* value) = 0;  // 93
  virtual HRESULT STDMETHODCALLTYPE put_DefaultDownloadDialogCornerAlignment(
      COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT value) = 0;                 // 94
  virtual HRESULT STDMETHODCALLTYPE get_DefaultDownloadDialogMargin(POINT* value) = 0;  // 95
  // POINT goes by value like the RECT of put_Bounds, but at 8 bytes it fits into one x64 register
  // and is passed there, not by address.
  virtual HRESULT STDMETHODCALLTYPE put_DefaultDownloadDialogMargin(POINT value) = 0;   // 96
};

struct ICoreWebView2_10 : ICoreWebView2_9 {
  static constexpr IID kIid = {
      0xB1690564, 0x6F5A, 0x4983, {0x8E, 0x48, 0x31, 0xD1, 0x14, 0x3F, 0xEC, 0xDB}};
  virtual HRESULT STDMETHODCALLTYPE add_BasicAuthenticationRequested(
      ICoreWebView2BasicAuthenticationRequestedEventHandler* eventHandler,
      EventRegistrationToken* token) = 0;  // 97
  virtual HRESULT STDMETHODCALLTYPE
  remove_BasicAuthenticationRequested(EventRegistrationToken token) = 0;  // 98
};

// Slots 99 to 101, of which the first repeats slot 36 with a session id put in front.
struct ICoreWebView2_11 : ICoreWebView2_10 {
  static constexpr IID kIid = {
      0x0BE78E56, 0xC193, 0x4051, {0xB9, 0x43, 0x23, 0xB4, 0x60, 0xC0, 0x8B, 0xDB}};
  // Has a name of its own and is no overload. That matters for the layout: MSVC puts overloaded
  // virtual methods of one struct next to each other, and the slots would then stop following the
  // order of declaration.
  virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethodForSession(
      LPCWSTR sessionId, LPCWSTR methodName, LPCWSTR parametersAsJson,
      ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler) = 0;  // 99
  virtual HRESULT STDMETHODCALLTYPE
  add_ContextMenuRequested(ICoreWebView2ContextMenuRequestedEventHandler* eventHandler,
                           EventRegistrationToken* token) = 0;  // 100
  virtual HRESULT STDMETHODCALLTYPE
  remove_ContextMenuRequested(EventRegistrationToken token) = 0;  // 101
};

struct ICoreWebView2_12 : ICoreWebView2_11 {
  static constexpr IID kIid = {
      0x35D69927, 0xBCFA, 0x4566, {0x93, 0x49, 0x6B, 0x3E, 0x0D, 0x15, 0x4C, 0xAC}};
  virtual HRESULT STDMETHODCALLTYPE
  add_StatusBarTextChanged(ICoreWebView2StatusBarTextChangedEventHandler* eventHandler,
                           EventRegistrationToken* token) = 0;  // 102
  virtual HRESULT STDMETHODCALLTYPE
  remove_StatusBarTextChanged(EventRegistrationToken token) = 0;           // 103
  virtual HRESULT STDMETHODCALLTYPE get_StatusBarText(LPWSTR* value) = 0;  // 104
};

// One method, slot 105. The profile interface has no body here, so its pointer can be handed on
// but not called through.
struct ICoreWebView2_13 : ICoreWebView2_12 {
  static constexpr IID kIid = {
      0xF75F09A8, 0x667E, 0x4983, {0x88, 0xD6, 0xC8, 0x77, 0x3F, 0x31, 0x5E, 0x84}};
  virtual HRESULT STDMETHODCALLTYPE get_Profile(ICoreWebView2Profile** value) = 0;  // 105
};

// Slots 106 to 108. Clearing the remembered decisions takes a handler because it ends after the
// call returns.
struct ICoreWebView2_14 : ICoreWebView2_13 {
  static constexpr IID kIid = {
      0x6DAA4F10, 0x4A90, 0x4753, {0x88, 0x98, 0x77, 0xC5, 0xDF, 0x53, 0x41, 0x65}};
  virtual HRESULT STDMETHODCALLTYPE add_ServerCertificateErrorDetected(
      ICoreWebView2ServerCertificateErrorDetectedEventHandler* eventHandler,
      EventRegistrationToken* token) = 0;  // 106
  virtual HRESULT STDMETHODCALLTYPE
  remove_ServerCertificateErrorDetected(EventRegistrationToken token) = 0;  // 107
  virtual HRESULT STDMETHODCALLTYPE ClearServerCertificateErrorActions(
      ICoreWebView2ClearServerCertificateErrorActionsCompletedHandler* handler) = 0;  // 108
};

// The icon can be had in two ways: get_FaviconUri answers at once with an address, GetFavicon
// later with the image through its handler.
struct ICoreWebView2_15 : ICoreWebView2_14 {
  static constexpr IID kIid = {
      0x517B2D1D, 0x7DAE, 0x4A66, {0xA4, 0xF4, 0x10, 0x35, 0x2F, 0xFB, 0x95, 0x18}};
  virtual HRESULT STDMETHODCALLTYPE
  add_FaviconChanged(ICoreWebView2FaviconChangedEventHandler* eventHandler,
                     EventRegistrationToken* token) = 0;                                      // 109
  virtual HRESULT STDMETHODCALLTYPE remove_FaviconChanged(EventRegistrationToken token) = 0;  // 110
  virtual HRESULT STDMETHODCALLTYPE get_FaviconUri(LPWSTR* value) = 0;                        // 111
  virtual HRESULT STDMETHODCALLTYPE
  GetFavicon(COREWEBVIEW2_FAVICON_IMAGE_FORMAT format,
             ICoreWebView2GetFaviconCompletedHandler* completedHandler) = 0;  // 112
};

// Two of the three methods report through a handler. ShowPrintUI has none, so its HRESULT is all
// that the caller learns.
struct ICoreWebView2_16 : ICoreWebView2_15 {
  static constexpr IID kIid = {
      0x0EB34DC9, 0x9F91, 0x41E1, {0x86, 0x39, 0x95, 0xCD, 0x59, 0x43, 0x90, 0x6B}};
  virtual HRESULT STDMETHODCALLTYPE Print(ICoreWebView2PrintSettings* printSettings,
                                          ICoreWebView2PrintCompletedHandler* handler) = 0;  // 113
  virtual HRESULT STDMETHODCALLTYPE
  ShowPrintUI(COREWEBVIEW2_PRINT_DIALOG_KIND printDialogKind) = 0;  // 114
  virtual HRESULT STDMETHODCALLTYPE
  PrintToPdfStream(ICoreWebView2PrintSettings* printSettings,
                   ICoreWebView2PrintToPdfStreamCompletedHandler* handler) = 0;  // 115
};

// Slot 116. The access value says whether the script may write to the buffer, and the last
// argument is JSON text that travels with it.
struct ICoreWebView2_17 : ICoreWebView2_16 {
  static constexpr IID kIid = {
      0x702E75D4, 0xFD44, 0x434D, {0x9D, 0x70, 0x1A, 0x68, 0xA6, 0xB1, 0x19, 0x2A}};
  virtual HRESULT STDMETHODCALLTYPE PostSharedBufferToScript(
      ICoreWebView2SharedBuffer* sharedBuffer, COREWEBVIEW2_SHARED_BUFFER_ACCESS access,
      LPCWSTR additionalDataAsJson) = 0;  // 116
};

struct ICoreWebView2_18 : ICoreWebView2_17 {
  static constexpr IID kIid = {
      0x7A626017, 0x28BE, 0x49B2, {0xB8, 0x65, 0x3B, 0xA2, 0xB3, 0x52, 0x2D, 0x90}};
  virtual HRESULT STDMETHODCALLTYPE
  add_LaunchingExternalUriScheme(ICoreWebView2LaunchingExternalUriSchemeEventHandler* eventHandler,
                                 EventRegistrationToken* token) = 0;  // 117
  virtual HRESULT STDMETHODCALLTYPE
  remove_LaunchingExternalUriScheme(EventRegistrationToken token) = 0;  // 118
};

// Slots 119 and 120, a getter and a setter for one 32-bit level. No level is named in this header,
// so a caller can do no more than pass on a number it was given.
struct ICoreWebView2_19 : ICoreWebView2_18 {
  static constexpr IID kIid = {
      0x6921F954, 0x79B0, 0x437F, {0xA9, 0x97, 0xC8, 0x58, 0x11, 0x89, 0x7C, 0x68}};
  virtual HRESULT STDMETHODCALLTYPE
  get_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL* value) = 0;  // 119
  virtual HRESULT STDMETHODCALLTYPE
  put_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL value) = 0;  // 120
};

struct ICoreWebView2_20 : ICoreWebView2_19 {
  static constexpr IID kIid = {
      0xB4BC1926, 0x7305, 0x11EE, {0xB9, 0x62, 0x02, 0x42, 0xAC, 0x12, 0x00, 0x02}};
  virtual HRESULT STDMETHODCALLTYPE get_FrameId(UINT* value) = 0;  // 121
};

// The handler type differs from the one that ExecuteScript takes in slot 29, so the same handler
// object can't be given to both.
struct ICoreWebView2_21 : ICoreWebView2_20 {
  static constexpr IID kIid = {
      0xC4980DEA, 0x587B, 0x43B9, {0x81, 0x43, 0x3E, 0xF3, 0xBF, 0x55, 0x2D, 0x95}};
  virtual HRESULT STDMETHODCALLTYPE ExecuteScriptWithResult(
      LPCWSTR javaScript,
      ICoreWebView2ExecuteScriptWithResultCompletedHandler* handler) = 0;  // 122
};

// The end of the web view chain. The vtable has 125 entries, slots 0 to 124, or 1000 bytes on x64.
// A concrete class derived from this must implement the 122 methods from slot 3 on besides those
// of IUnknown, since one left pure virtual keeps it abstract.
struct ICoreWebView2_22 : ICoreWebView2_21 {
  static constexpr IID kIid = {
      0xDB75DFC7, 0xA857, 0x4632, {0xA3, 0x98, 0x69, 0x69, 0xDD, 0xE2, 0x6C, 0x0A}};
  // The source kinds are a bit set, so a single filter can cover documents and shared workers: 1 |
  // 2 = 3. The context beside them is one plain value.
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext,
      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS requestSourceKinds) = 0;  // 123
  // Address, context and source kinds must be those of the call that added the filter, as the
  // three together identify it.
  virtual HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext,
      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS requestSourceKinds) = 0;  // 124
};

// Getters have the odd slots and setters the even ones, from 3 up to 38 in Settings9. If a pair
// were swapped, a getter's out pointer would arrive as a setter's value and, being nonzero, switch
// the setting on without an error.
struct ICoreWebView2Settings : IUnknown {
  static constexpr IID kIid = {
      0xE562E4F0, 0xD7FA, 0x43AC, {0x8D, 0x71, 0xC0, 0x51, 0x50, 0x49, 0x9F, 0x00}};
  virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(INT32* isScriptEnabled) = 0;          // 3
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(INT32 isScriptEnabled) = 0;           // 4
  virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(INT32* isWebMessageEnabled) = 0;  // 5
  // Switching this off closes both directions: the page's messages no longer reach
  // WebMessageReceived, and the two PostWebMessage methods are refused.
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(INT32 isWebMessageEnabled) = 0;   // 6
  virtual HRESULT STDMETHODCALLTYPE
  get_AreDefaultScriptDialogsEnabled(INT32* areDefaultScriptDialogsEnabled) = 0;  // 7
  virtual HRESULT STDMETHODCALLTYPE
  put_AreDefaultScriptDialogsEnabled(INT32 areDefaultScriptDialogsEnabled) = 0;             // 8
  virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(INT32* isStatusBarEnabled) = 0;  // 9
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(INT32 isStatusBarEnabled) = 0;   // 10
  virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(INT32* areDevToolsEnabled) = 0;  // 11
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(INT32 areDevToolsEnabled) = 0;   // 12
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(INT32* enabled) = 0;  // 13
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(INT32 enabled) = 0;   // 14
  virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(INT32* allowed) = 0;          // 15
  // Governs whether scripts can reach the objects given to AddHostObjectToScript. Turning it off
  // does not remove those objects.
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(INT32 allowed) = 0;           // 16
  virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(INT32* enabled) = 0;           // 17
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(INT32 enabled) = 0;            // 18
  virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(INT32* enabled) = 0;      // 19
  virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(INT32 enabled) = 0;       // 20
};

// Unlike the second options interface, this one does continue its predecessor: the base ends at
// slot 20, so the first method here has 21. A pointer to it can be used as ICoreWebView2Settings
// without a query.
struct ICoreWebView2Settings2 : ICoreWebView2Settings {
  static constexpr IID kIid = {
      0xEE9A0F68, 0xF46C, 0x4E32, {0xAC, 0x23, 0xEF, 0x8C, 0xAC, 0x22, 0x4D, 0x2A}};
  // The first string among the settings. The caller frees it, while the truth values before it
  // need no clean-up.
  virtual HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) = 0;  // 21
  virtual HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) = 0;  // 22
};

struct ICoreWebView2Settings3 : ICoreWebView2Settings2 {
  static constexpr IID kIid = {
      0xFDB5AB74, 0xAF33, 0x4854, {0x84, 0xF0, 0x0A, 0x63, 0x1D, 0xEB, 0x5E, 0xBA}};
  virtual HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(INT32* value) = 0;  // 23
  virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(INT32 value) = 0;   // 24
};

// Two settings in one version, so four slots, 25 to 28. They are independent: switching off
// password saving leaves general autofill as it was.
struct ICoreWebView2Settings4 : ICoreWebView2Settings3 {
  static constexpr IID kIid = {
      0xCB56846C, 0x4168, 0x4D53, {0xB0, 0x4F, 0x03, 0xB6, 0xD6, 0x79, 0x6F, 0xF2}};
  virtual HRESULT STDMETHODCALLTYPE get_IsPasswordAutosaveEnabled(INT32* value) = 0;  // 25
  virtual HRESULT STDMETHODCALLTYPE put_IsPasswordAutosaveEnabled(INT32 value) = 0;   // 26
  virtual HRESULT STDMETHODCALLTYPE get_IsGeneralAutofillEnabled(INT32* value) = 0;   // 27
  virtual HRESULT STDMETHODCALLTYPE put_IsGeneralAutofillEnabled(INT32 value) = 0;    // 28
};

struct ICoreWebView2Settings5 : ICoreWebView2Settings4 {
  static constexpr IID kIid = {
      0x183E7052, 0x1D03, 0x43A0, {0xAB, 0x99, 0x98, 0xE0, 0x43, 0xB6, 0x6B, 0x39}};
  virtual HRESULT STDMETHODCALLTYPE get_IsPinchZoomEnabled(INT32* value) = 0;  // 29
  virtual HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(INT32 value) = 0;   // 30
};

// Slots 31 and 32. It is asked for apart from pinch zoom in slots 29 and 30, so an object may
// offer that setting and not this one.
struct ICoreWebView2Settings6 : ICoreWebView2Settings5 {
  static constexpr IID kIid = {
      0x11CB3ACD, 0x9BC8, 0x43B8, {0x83, 0xBF, 0xF4, 0x07, 0x53, 0x71, 0x4F, 0x87}};
  virtual HRESULT STDMETHODCALLTYPE get_IsSwipeNavigationEnabled(INT32* value) = 0;  // 31
  virtual HRESULT STDMETHODCALLTYPE put_IsSwipeNavigationEnabled(INT32 value) = 0;   // 32
};

// The one setting in the chain that is neither a truth value nor a string. It travels as a 32-bit
// number, and 0 is a meaningful value of it, not a failure.
struct ICoreWebView2Settings7 : ICoreWebView2Settings6 {
  static constexpr IID kIid = {
      0x488DC902, 0x35EF, 0x42D2, {0xBC, 0x7D, 0x94, 0xB6, 0x5C, 0x4B, 0xC4, 0x9C}};
  virtual HRESULT STDMETHODCALLTYPE
  get_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS* value) = 0;  // 33
  virtual HRESULT STDMETHODCALLTYPE
  put_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS value) = 0;  // 34
};

struct ICoreWebView2Settings8 : ICoreWebView2Settings7 {
  static constexpr IID kIid = {
      0x9E6B0E8F, 0x86AD, 0x4E81, {0x81, 0x47, 0xA9, 0xB5, 0xED, 0xB6, 0x86, 0x50}};
  virtual HRESULT STDMETHODCALLTYPE get_IsReputationCheckingRequired(INT32* value) = 0;  // 35
  virtual HRESULT STDMETHODCALLTYPE put_IsReputationCheckingRequired(INT32 value) = 0;   // 36
};

// The end of the settings chain, with 36 methods for 18 settings in slots 3 to 38. An object that
// answers for this IID must have the whole table behind it, as a caller may use a slot of an
// earlier version through the same pointer.
struct ICoreWebView2Settings9 : ICoreWebView2Settings8 {
  static constexpr IID kIid = {
      0x0528A73B, 0xE92D, 0x49F4, {0x92, 0x7A, 0xE5, 0x47, 0xDD, 0xDA, 0xA3, 0x7D}};
  virtual HRESULT STDMETHODCALLTYPE get_IsNonClientRegionSupportEnabled(INT32* value) = 0;  // 37
  virtual HRESULT STDMETHODCALLTYPE put_IsNonClientRegionSupportEnabled(INT32 value) = 0;   // 38
};

// With the handlers the direction turns: the program implements them and the runtime calls slot 3.
// The result string belongs to the runtime and is good for the length of Invoke, so a handler that
// needs the id later must copy it.
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
  static constexpr IID kIid = {
      0xB99369F3, 0x9B11, 0x47B5, {0xBC, 0x6F, 0x8E, 0x78, 0x95, 0xFC, 0xEA, 0x17}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR result) = 0;  // 3
};

// Has the same signature as the handler above, so a mix-up would run without a crash; just the IID
// and the type name tell them apart. The result is JSON text, which puts quotes round a string: a
// script that yields ok delivers four characters.
struct ICoreWebView2ExecuteScriptCompletedHandler : IUnknown {
  static constexpr IID kIid = {
      0x49511172, 0xCC67, 0x4BCA, {0x99, 0x23, 0x13, 0x71, 0x12, 0xF4, 0xC4, 0xCC}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR result) = 0;  // 3
};

// Check errorCode before the pointer, which is null on failure. The environment is lent for the
// call: a handler that keeps it must AddRef it.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  static constexpr IID kIid = {
      0x4E8A3389, 0xC9D8, 0x4BD2, {0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode,
                                           ICoreWebView2Environment* result) = 0;  // 3
};

// As with the environment, a controller that is to outlive Invoke needs an AddRef. Without one the
// last reference may go when the runtime lets go of its own, and the pointer kept by the program
// is then worthless.
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  static constexpr IID kIid = {
      0x6C4819F3, 0xC9B7, 0x4260, {0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode,
                                           ICoreWebView2Controller* result) = 0;  // 3
};

// The answer has to be in place when Invoke returns, unless the handler took a deferral. The
// arguments must be held with AddRef if they are used after that.
struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
  static constexpr IID kIid = {
      0xAB00B74C, 0x15F1, 0x4646, {0x80, 0xE8, 0xE7, 0x63, 0x41, 0xD2, 0x5D, 0x71}};
  virtual HRESULT STDMETHODCALLTYPE
  Invoke(ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args) = 0;  // 3
};

// A handler reads the request, builds a response with the environment's CreateWebResourceResponse
// and hands it to put_Response. If it puts none, the request goes on its usual way, as if no
// filter had caught it.
struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  static constexpr IID kIid = {
      0x453E667F, 0x12C7, 0x49D4, {0xBE, 0x6D, 0xDD, 0xBE, 0x79, 0x56, 0xF5, 0x7A}};
  virtual HRESULT STDMETHODCALLTYPE
  get_Request(ICoreWebView2WebResourceRequest** request) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE
  get_Response(ICoreWebView2WebResourceResponse** response) = 0;  // 4
  virtual HRESULT STDMETHODCALLTYPE
  put_Response(ICoreWebView2WebResourceResponse* response) = 0;                         // 5
  // Lets the answer come after Invoke has returned. The request stays open until Complete is
  // called on the deferral, so a path that forgets it leaves the page waiting.
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;  // 6
  virtual HRESULT STDMETHODCALLTYPE
  get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) = 0;  // 7
};

// Derives from the first version, so its method has slot 8. The handler is given the first version
// and must query for this one.
struct ICoreWebView2WebResourceRequestedEventArgs2 : ICoreWebView2WebResourceRequestedEventArgs {
  static constexpr IID kIid = {
      0x9C562C24, 0xB219, 0x4D7F, {0x92, 0xF6, 0xB1, 0x87, 0xFB, 0xBA, 0xDD, 0x56}};
  virtual HRESULT STDMETHODCALLTYPE
  get_RequestedSourceKind(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* value) = 0;  // 8
};

// The get_ and put_ methods take turns up to slot 8. The headers have a getter alone, since they
// are changed through the object it returns.
struct ICoreWebView2WebResourceRequest : IUnknown {
  static constexpr IID kIid = {
      0x97055CD4, 0x512C, 0x4264, {0x8B, 0x5F, 0xE3, 0xF4, 0x46, 0xCE, 0xA6, 0xA5}};
  virtual HRESULT STDMETHODCALLTYPE get_uri(LPWSTR* uri) = 0;            // 3
  virtual HRESULT STDMETHODCALLTYPE put_uri(LPCWSTR uri) = 0;            // 4
  virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;      // 5
  virtual HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) = 0;      // 6
  // A request without a body, such as a plain GET, may yield S_OK and a null stream, so test the
  // pointer as well as the result.
  virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;  // 7
  virtual HRESULT STDMETHODCALLTYPE put_Content(IStream* content) = 0;   // 8
  virtual HRESULT STDMETHODCALLTYPE
  get_Headers(ICoreWebView2HttpRequestHeaders** headers) = 0;  // 9
};

// Content is in slots 3 and 4 here but in 7 and 8 of the request. The two interfaces share no base
// beyond IUnknown, so code for one can't be used on the other through a cast.
struct ICoreWebView2WebResourceResponse : IUnknown {
  static constexpr IID kIid = {
      0xAAFCC94F, 0xFA27, 0x48FD, {0x97, 0xDF, 0x83, 0x0E, 0xF7, 0x5A, 0xAE, 0xC9}};
  virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE put_Content(IStream* content) = 0;   // 4
  virtual HRESULT STDMETHODCALLTYPE
  get_Headers(ICoreWebView2HttpResponseHeaders** headers) = 0;                   // 5
  virtual HRESULT STDMETHODCALLTYPE get_StatusCode(int* statusCode) = 0;         // 6
  virtual HRESULT STDMETHODCALLTYPE put_StatusCode(int statusCode) = 0;          // 7
  virtual HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reasonPhrase) = 0;  // 8
  virtual HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reasonPhrase) = 0;  // 9
};

// Not laid out like the response headers in spite of the shared method names: GetHeader is slot 3
// here and 5 there, Contains 5 here and 4 there. A pointer of the wrong type would compile after a
// cast and call the wrong method.
struct ICoreWebView2HttpRequestHeaders : IUnknown {
  static constexpr IID kIid = {
      0xE86CAC0E, 0x5523, 0x465C, {0xB5, 0x36, 0x8F, 0xB9, 0xFC, 0x8C, 0x8C, 0x60}};
  virtual HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE
  GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** value) = 0;  // 4
  virtual HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, INT32* value) = 0;        // 5
  // Replaces the value if the name is present, so a request ends up with one value for it.
  virtual HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) = 0;      // 6
  virtual HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) = 0;                  // 7
  virtual HRESULT STDMETHODCALLTYPE
  GetIterator(ICoreWebView2HttpHeadersCollectionIterator** value) = 0;  // 8
};

struct ICoreWebView2HttpResponseHeaders : IUnknown {
  static constexpr IID kIid = {
      0x03C5FF5A, 0x9B45, 0x4A88, {0x88, 0x1C, 0x89, 0xA9, 0xF3, 0x28, 0x61, 0x9C}};
  // Adds a line and leaves earlier ones of the same name in place. Responses need that for names
  // that may repeat, such as Set-Cookie, and GetHeaders is the way to read them all back.
  virtual HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, INT32* value) = 0;       // 4
  virtual HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) = 0;     // 5
  virtual HRESULT STDMETHODCALLTYPE
  GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** value) = 0;  // 6
  virtual HRESULT STDMETHODCALLTYPE
  GetIterator(ICoreWebView2HttpHeadersCollectionIterator** value) = 0;  // 7
};

// The iterator starts on the first header, not before it. Ask get_HasCurrentHeader first, since
// the collection may be empty, then read, then move. With two headers, MoveNext gives 1 and then
// 0, and at 0 there is nothing left to read.
struct ICoreWebView2HttpHeadersCollectionIterator : IUnknown {
  static constexpr IID kIid = {
      0x0702FC30, 0xF43B, 0x47BB, {0xAB, 0x52, 0xA4, 0x2C, 0xB5, 0x52, 0xAD, 0x9F}};
  // Hands out two strings, and the caller frees both, also when it wants just one of them.
  virtual HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(INT32* hasCurrent) = 0;        // 4
  virtual HRESULT STDMETHODCALLTYPE MoveNext(INT32* hasNext) = 0;                       // 5
};

// Obtained from the arguments of a resource request or a new window. Complete ends the wait; the
// Release that follows gives back the object and is a separate duty.
struct ICoreWebView2Deferral : IUnknown {
  static constexpr IID kIid = {
      0xC10E7F7B, 0xB585, 0x46F0, {0xA6, 0x23, 0x8B, 0xEF, 0xBF, 0x3E, 0x4E, 0xE0}};
  virtual HRESULT STDMETHODCALLTYPE Complete() = 0;  // 3
};

struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  static constexpr IID kIid = {
      0x57213F19, 0x00E6, 0x49FA, {0x8E, 0x07, 0x89, 0x8E, 0xA0, 0x1E, 0xCB, 0xD2}};
  virtual HRESULT STDMETHODCALLTYPE
  Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;  // 3
};

// For a page that posts the string hi, the JSON form is "hi" with its quotes and the string form
// is the two letters. For a posted object the JSON form works and TryGetWebMessageAsString fails,
// so that failure is an ordinary case and not a fault.
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  static constexpr IID kIid = {
      0x0F99A40C, 0xE962, 0x4207, {0x9E, 0x92, 0xE3, 0xD5, 0x42, 0xEF, 0xF8, 0x49}};
  // The address of the document that posted the message. A handler that acts on messages should
  // compare it with the origin it expects, since the page may have navigated elsewhere.
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) = 0;                // 3
  virtual HRESULT STDMETHODCALLTYPE get_webMessageAsJson(LPWSTR* value) = 0;      // 4
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) = 0;  // 5
};

// The decision falls during Invoke: these arguments offer no deferral, so put_Cancel called after
// the return comes too late.
struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
  static constexpr IID kIid = {
      0x9ADBE429, 0xF36D, 0x432B, {0x9D, 0xDC, 0xF8, 0x88, 0x1F, 0xBD, 0x76, 0xE3}};
  virtual HRESULT STDMETHODCALLTYPE
  Invoke(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;  // 3
};

// One type for the top document and for frames. Redirects raise the event again, marked by
// get_IsRedirected, so a handler that checks addresses sees the target as well as the first
// address.
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  static constexpr IID kIid = {
      0x5B495469, 0xE119, 0x438A, {0x9B, 0x18, 0x76, 0x04, 0xF2, 0x5F, 0x2E, 0x49}};
  virtual HRESULT STDMETHODCALLTYPE get_uri(LPWSTR* uri) = 0;                         // 3
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(INT32* isUserInitiated) = 0;  // 4
  virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(INT32* isRedirected) = 0;        // 5
  virtual HRESULT STDMETHODCALLTYPE
  get_RequestHeaders(ICoreWebView2HttpRequestHeaders** requestHeaders) = 0;      // 6
  virtual HRESULT STDMETHODCALLTYPE get_Cancel(INT32* cancel) = 0;               // 7
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(INT32 cancel) = 0;                // 8
  // Written as 64 bits through the pointer; a 32-bit variable behind it would have its neighbour
  // overwritten.
  virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* navigationId) = 0;  // 9
};

struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
  static constexpr IID kIid = {
      0xD4C185FE, 0xC81C, 0x4989, {0x97, 0xAF, 0x2D, 0x3F, 0xA7, 0xAB, 0x56, 0x51}};
  virtual HRESULT STDMETHODCALLTYPE
  Invoke(ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args) = 0;  // 3
};

// Three outcomes are open to a handler: supply a web view with put_NewWindow, suppress the window
// by setting Handled without one, or leave both alone and let the runtime open its own.
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  static constexpr IID kIid = {
      0x34ACB11C, 0xFC37, 0x4418, {0x91, 0x32, 0xF9, 0xC2, 0x1D, 0x1E, 0xAF, 0xB9}};
  virtual HRESULT STDMETHODCALLTYPE get_uri(LPWSTR* uri) = 0;                           // 3
  // Here the setter comes before the getter, and the same holds for Handled in slots 6 and 7. That
  // is the reverse of the settings and request interfaces, so the order must not be tidied to
  // match them.
  virtual HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* newWindow) = 0;        // 4
  virtual HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** newWindow) = 0;       // 5
  virtual HRESULT STDMETHODCALLTYPE put_Handled(INT32 handled) = 0;                     // 6
  virtual HRESULT STDMETHODCALLTYPE get_Handled(INT32* handled) = 0;                    // 7
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(INT32* isUserInitiated) = 0;    // 8
  // Needed when the new web view is itself made asynchronously: the script that asked for the
  // window waits until the deferral is completed.
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;  // 9
  virtual HRESULT STDMETHODCALLTYPE
  get_WindowFeatures(ICoreWebView2WindowFeatures** value) = 0;  // 10
};

// The arguments are a bare IUnknown because the event carries no data. It is a request from the
// page's script; the window stays open unless the program closes it.
struct ICoreWebView2WindowCloseRequestedEventHandler : IUnknown {
  static constexpr IID kIid = {
      0x5C19E9E0, 0x092F, 0x486B, {0xAF, 0xFA, 0xCA, 0x82, 0x31, 0x91, 0x30, 0x39}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, IUnknown* args) = 0;  // 3
};

struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
  static constexpr IID kIid = {
      0x79E0AEA4, 0x990B, 0x42D9, {0xAA, 0x1D, 0x0F, 0xCC, 0x2E, 0x5B, 0xC7, 0xF1}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2ProcessFailedEventArgs* args) = 0;  // 3
};

// Has the kind in slot 3 and nothing else, which makes it the one part that a handler can read
// without a query.
struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
  static constexpr IID kIid = {
      0x8155A9A4, 0x1474, 0x4A86, {0x8C, 0xAE, 0x15, 0x1B, 0x0F, 0xA6, 0xB8, 0xCA}};
  virtual HRESULT STDMETHODCALLTYPE
  get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* value) = 0;  // 3
};

}  // namespace valdenne::tests::standin::wv
