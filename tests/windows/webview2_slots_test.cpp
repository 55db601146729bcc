// The stand-in runtime's own WebView2 declarations against Microsoft's WebView2.h, which
// the program compiles against: every method the stand-in implements or calls in the
// vtable slot Microsoft's header gives it, every IID the same. A stand-in method out of
// place would answer the program's calls with another method, and the Wine tests would
// show the program right where a real runtime would fail it, or the reverse.

#include <WebView2.h>
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

#include "webview2_standin/standin_interfaces.h"

// Unqualified, the names below are Microsoft's; wv:: names the stand-in's.
namespace valdenne::tests::standin {
namespace {

// The slot a pointer to a virtual member function names. GCC lays such a pointer out as
// the vtable offset in bytes plus one, followed by the this-adjustment.
template <typename Method>
int SlotOf(Method method) {
  // The layout described above takes two pointer-sized words. Where a compiler uses another size
  // for member pointers, the build stops here instead of letting the copy below read past the end
  // of the pointer or miss a part of it.
  static_assert(sizeof(Method) == 2 * sizeof(std::ptrdiff_t));
  std::ptrdiff_t parts[2];
  // No cast turns a member pointer into integers, so its bytes are copied out. Afterwards parts[0]
  // holds the encoded slot and parts[1] the this-adjustment.
  std::memcpy(parts, &method, sizeof parts);
  // Vtable offsets are multiples of the pointer size, so the added one leaves a remainder of 1 for
  // a virtual method; a non-virtual one has its code address here instead. The checks use EXPECT
  // because gtest's ASSERT returns without a value, which doesn't compile in a function returning
  // int. After a failure the function therefore goes on, and the number it returns means nothing.
  EXPECT_EQ(parts[0] % static_cast<std::ptrdiff_t>(sizeof(void*)), 1) << "not a virtual method";
  // A non-zero adjustment would mean that the method belongs to a base placed further into the
  // object. Its offset would then count in that base's vtable, not in the one at the start of the
  // object, and the two slots compared would not be of the same table.
  EXPECT_EQ(parts[1], 0);
  // With 8-byte pointers, a method in slot 5 has the byte offset 40 and is stored as 41: 41 % 8 is
  // 1, and (41 - 1) / 8 gives 5 back. Slots count from zero, and IUnknown's three methods take 0
  // to 2.
  return static_cast<int>((parts[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*)));
}

// An object whose vtable records the slot each call arrives in. The x64 calling
// convention lets a callee ignore the arguments it was passed.
int g_calledSlot = -1;

// One function exists per slot, with N fixed at compile time, so the function a call lands in is
// itself the answer to which slot was used. Only the object pointer is declared as a parameter.
// Nothing the caller passes is read, which is why null handlers and empty strings will do as
// arguments in the test below.
template <int N>
HRESULT STDMETHODCALLTYPE RecordSlot(void*) {
  // All recording objects share this one variable and each call overwrites it, so it has to be
  // read before the next call is made.
  g_calledSlot = N;
  return S_OK;
}

// Expands the sequence 0, 1, 2 and so on into the addresses of RecordSlot<0>, RecordSlot<1>,
// RecordSlot<2>, so that entry i of the table is the function that records i. The tests rest on
// this order: an entry in another position would report a slot the call did not use.
template <int... N>
constexpr std::array<void*, sizeof...(N)> RecordingTable(std::integer_sequence<int, N...>) {
  return {reinterpret_cast<void*>(&RecordSlot<N>)...};
}

// The 128 entries cover slots 0 to 127, and the highest slot called below is 123. A call to a
// method beyond slot 127 would fetch its function pointer from outside the table, so raise this
// number before testing a longer interface.
const auto kRecordingTable = RecordingTable(std::make_integer_sequence<int, 128>{});

// A call through a COM interface pointer reads the first word of the object as the address of its
// vtable and then picks the entry by slot. This struct has just that word, so the vtable pointer
// must stay its first member.
struct RecordingObject {
  void* const* vtable = kRecordingTable.data();
};

// Passes a recording object off as any interface. No real Interface stands behind the pointer, so
// it is good for virtual calls only. AddRef and Release are recorded like other calls, as slots 1
// and 2, and count nothing.
template <typename Interface>
Interface* Recording() {
  // Being static in a template, the object exists once per interface type and lives until the
  // process ends, so callers have nothing to release.
  static RecordingObject object;
  return reinterpret_cast<Interface*>(&object);
}

#define SLOT(Interface, Method) SLOT_AS(Interface, Method, Method)
// Where the stand-in spells a method otherwise: the slot is what a call goes by.
#define SLOT_AS(Interface, Method, MicrosoftMethod) \
  { #Interface "::" #Method, SlotOf(&wv::Interface::Method), SlotOf(&::Interface::MicrosoftMethod) }

TEST(WebView2SlotsTest, EveryMethodSitsInItsSlot) {
  // SlotOf runs for both sides while this array is being filled, so its own checks report before
  // the loop starts and without the name of the row. A wrong slot, by contrast, is reported by the
  // loop with its name.
  const struct {
    const char* method;
    int standin;
    int microsoft;
  } methods[] = {
      SLOT(ICoreWebView2Environment, CreateCoreWebView2Controller),
      SLOT(ICoreWebView2Environment, CreateWebResourceResponse),
      SLOT(ICoreWebView2Environment, get_BrowserVersionString),
      SLOT(ICoreWebView2Environment, add_NewBrowserVersionAvailable),
      SLOT(ICoreWebView2Environment, remove_NewBrowserVersionAvailable),
      SLOT(ICoreWebView2EnvironmentOptions, get_AdditionalBrowserArguments),
      SLOT(ICoreWebView2EnvironmentOptions, put_AdditionalBrowserArguments),
      SLOT(ICoreWebView2EnvironmentOptions, get_Language),
      SLOT(ICoreWebView2EnvironmentOptions, put_Language),
      SLOT(ICoreWebView2EnvironmentOptions, get_TargetCompatibleBrowserVersion),
      SLOT(ICoreWebView2EnvironmentOptions, put_TargetCompatibleBrowserVersion),
      SLOT(ICoreWebView2EnvironmentOptions, get_AllowSingleSignOnUsingOSPrimaryAccount),
      SLOT(ICoreWebView2EnvironmentOptions, put_AllowSingleSignOnUsingOSPrimaryAccount),
      SLOT(ICoreWebView2EnvironmentOptions2, get_ExclusiveUserDataFolderAccess),
      SLOT(ICoreWebView2EnvironmentOptions2, put_ExclusiveUserDataFolderAccess),
      SLOT(ICoreWebView2EnvironmentOptions8, get_ScrollBarStyle),
      SLOT(ICoreWebView2EnvironmentOptions8, put_ScrollBarStyle),
      SLOT(ICoreWebView2Controller, get_IsVisible),
      SLOT(ICoreWebView2Controller, put_IsVisible),
      SLOT(ICoreWebView2Controller, get_Bounds),
      SLOT(ICoreWebView2Controller, put_Bounds),
      SLOT(ICoreWebView2Controller, get_ZoomFactor),
      SLOT(ICoreWebView2Controller, put_ZoomFactor),
      SLOT(ICoreWebView2Controller, add_ZoomFactorChanged),
      SLOT(ICoreWebView2Controller, remove_ZoomFactorChanged),
      SLOT(ICoreWebView2Controller, SetBoundsAndZoomFactor),
      SLOT(ICoreWebView2Controller, MoveFocus),
      SLOT(ICoreWebView2Controller, add_MoveFocusRequested),
      SLOT(ICoreWebView2Controller, remove_MoveFocusRequested),
      SLOT(ICoreWebView2Controller, add_GotFocus),
      SLOT(ICoreWebView2Controller, remove_GotFocus),
      SLOT(ICoreWebView2Controller, add_LostFocus),
      SLOT(ICoreWebView2Controller, remove_LostFocus),
      SLOT(ICoreWebView2Controller, add_AcceleratorKeyPressed),
      SLOT(ICoreWebView2Controller, remove_AcceleratorKeyPressed),
      SLOT(ICoreWebView2Controller, get_ParentWindow),
      SLOT(ICoreWebView2Controller, put_ParentWindow),
      SLOT(ICoreWebView2Controller, NotifyParentWindowPositionChanged),
      SLOT(ICoreWebView2Controller, Close),
      SLOT(ICoreWebView2Controller, get_CoreWebView2),
      SLOT(ICoreWebView2, get_Settings),
      SLOT(ICoreWebView2, get_Source),
      SLOT(ICoreWebView2, Navigate),
      SLOT(ICoreWebView2, NavigateToString),
      SLOT(ICoreWebView2, add_NavigationStarting),
      SLOT(ICoreWebView2, remove_NavigationStarting),
      SLOT(ICoreWebView2, add_ContentLoading),
      SLOT(ICoreWebView2, remove_ContentLoading),
      SLOT(ICoreWebView2, add_SourceChanged),
      SLOT(ICoreWebView2, remove_SourceChanged),
      SLOT(ICoreWebView2, add_HistoryChanged),
      SLOT(ICoreWebView2, remove_HistoryChanged),
      SLOT(ICoreWebView2, add_NavigationCompleted),
      SLOT(ICoreWebView2, remove_NavigationCompleted),
      SLOT(ICoreWebView2, add_FrameNavigationStarting),
      SLOT(ICoreWebView2, remove_FrameNavigationStarting),
      SLOT(ICoreWebView2, add_FrameNavigationCompleted),
      SLOT(ICoreWebView2, remove_FrameNavigationCompleted),
      SLOT(ICoreWebView2, add_ScriptDialogOpening),
      SLOT(ICoreWebView2, remove_ScriptDialogOpening),
      SLOT(ICoreWebView2, add_PermissionRequested),
      SLOT(ICoreWebView2, remove_PermissionRequested),
      SLOT(ICoreWebView2, add_ProcessFailed),
      SLOT(ICoreWebView2, remove_ProcessFailed),
      SLOT(ICoreWebView2, AddScriptToExecuteOnDocumentCreated),
      SLOT(ICoreWebView2, RemoveScriptToExecuteOnDocumentCreated),
      SLOT(ICoreWebView2, ExecuteScript),
      SLOT(ICoreWebView2, CapturePreview),
      SLOT(ICoreWebView2, Reload),
      SLOT(ICoreWebView2, PostWebMessageAsJson),
      SLOT(ICoreWebView2, PostWebMessageAsString),
      SLOT(ICoreWebView2, add_WebMessageReceived),
      SLOT(ICoreWebView2, remove_WebMessageReceived),
      SLOT(ICoreWebView2, CallDevToolsProtocolMethod),
      SLOT(ICoreWebView2, get_BrowserProcessId),
      SLOT(ICoreWebView2, get_CanGoBack),
      SLOT(ICoreWebView2, get_CanGoForward),
      SLOT(ICoreWebView2, GoBack),
      SLOT(ICoreWebView2, GoForward),
      SLOT(ICoreWebView2, GetDevToolsProtocolEventReceiver),
      SLOT(ICoreWebView2, Stop),
      SLOT(ICoreWebView2, add_NewWindowRequested),
      SLOT(ICoreWebView2, remove_NewWindowRequested),
      SLOT(ICoreWebView2, add_DocumentTitleChanged),
      SLOT(ICoreWebView2, remove_DocumentTitleChanged),
      SLOT(ICoreWebView2, get_DocumentTitle),
      SLOT(ICoreWebView2, AddHostObjectToScript),
      SLOT(ICoreWebView2, RemoveHostObjectFromScript),
      SLOT(ICoreWebView2, OpenDevToolsWindow),
      SLOT(ICoreWebView2, add_ContainsFullScreenElementChanged),
      SLOT(ICoreWebView2, remove_ContainsFullScreenElementChanged),
      SLOT(ICoreWebView2, get_ContainsFullScreenElement),
      SLOT(ICoreWebView2, add_WebResourceRequested),
      SLOT(ICoreWebView2, remove_WebResourceRequested),
      SLOT(ICoreWebView2, AddWebResourceRequestedFilter),
      SLOT(ICoreWebView2, RemoveWebResourceRequestedFilter),
      SLOT(ICoreWebView2, add_WindowCloseRequested),
      SLOT(ICoreWebView2, remove_WindowCloseRequested),
      SLOT(ICoreWebView2_2, add_WebResourceResponseReceived),
      SLOT(ICoreWebView2_2, remove_WebResourceResponseReceived),
      SLOT(ICoreWebView2_2, NavigateWithWebResourceRequest),
      SLOT(ICoreWebView2_2, add_DOMContentLoaded),
      SLOT(ICoreWebView2_2, remove_DOMContentLoaded),
      SLOT(ICoreWebView2_2, get_CookieManager),
      SLOT(ICoreWebView2_2, get_Environment),
      SLOT(ICoreWebView2_3, TrySuspend),
      SLOT(ICoreWebView2_3, Resume),
      SLOT(ICoreWebView2_3, get_IsSuspended),
      SLOT(ICoreWebView2_3, SetVirtualHostNameToFolderMapping),
      SLOT(ICoreWebView2_3, ClearVirtualHostNameToFolderMapping),
      SLOT(ICoreWebView2_4, add_FrameCreated),
      SLOT(ICoreWebView2_4, remove_FrameCreated),
      SLOT(ICoreWebView2_4, add_DownloadStarting),
      SLOT(ICoreWebView2_4, remove_DownloadStarting),
      SLOT(ICoreWebView2_5, add_ClientCertificateRequested),
      SLOT(ICoreWebView2_5, remove_ClientCertificateRequested),
      SLOT(ICoreWebView2_6, OpenTaskManagerWindow),
      SLOT(ICoreWebView2_7, PrintToPdf),
      SLOT(ICoreWebView2_8, add_IsMutedChanged),
      SLOT(ICoreWebView2_8, remove_IsMutedChanged),
      SLOT(ICoreWebView2_8, get_IsMuted),
      SLOT(ICoreWebView2_8, put_IsMuted),
      SLOT(ICoreWebView2_8, add_IsDocumentPlayingAudioChanged),
      SLOT(ICoreWebView2_8, remove_IsDocumentPlayingAudioChanged),
      SLOT(ICoreWebView2_8, get_IsDocumentPlayingAudio),
      SLOT(ICoreWebView2_9, add_IsDefaultDownloadDialogOpenChanged),
      SLOT(ICoreWebView2_9, remove_IsDefaultDownloadDialogOpenChanged),
      SLOT(ICoreWebView2_9, get_IsDefaultDownloadDialogOpen),
      SLOT(ICoreWebView2_9, OpenDefaultDownloadDialog),
      SLOT(ICoreWebView2_9, CloseDefaultDownloadDialog),
      SLOT(ICoreWebView2_9, get_DefaultDownloadDialogCornerAlignment),
      SLOT(ICoreWebView2_9, put_DefaultDownloadDialogCornerAlignment),
      SLOT(ICoreWebView2_9, get_DefaultDownloadDialogMargin),
      SLOT(ICoreWebView2_9, put_DefaultDownloadDialogMargin),
      SLOT(ICoreWebView2_10, add_BasicAuthenticationRequested),
      SLOT(ICoreWebView2_10, remove_BasicAuthenticationRequested),
      SLOT(ICoreWebView2_11, CallDevToolsProtocolMethodForSession),
      SLOT(ICoreWebView2_11, add_ContextMenuRequested),
      SLOT(ICoreWebView2_11, remove_ContextMenuRequested),
      SLOT(ICoreWebView2_12, add_StatusBarTextChanged),
      SLOT(ICoreWebView2_12, remove_StatusBarTextChanged),
      SLOT(ICoreWebView2_12, get_StatusBarText),
      SLOT(ICoreWebView2_13, get_Profile),
      SLOT(ICoreWebView2_14, add_ServerCertificateErrorDetected),
      SLOT(ICoreWebView2_14, remove_ServerCertificateErrorDetected),
      SLOT(ICoreWebView2_14, ClearServerCertificateErrorActions),
      SLOT(ICoreWebView2_15, add_FaviconChanged),
      SLOT(ICoreWebView2_15, remove_FaviconChanged),
      SLOT(ICoreWebView2_15, get_FaviconUri),
      SLOT(ICoreWebView2_15, GetFavicon),
      SLOT(ICoreWebView2_16, Print),
      SLOT(ICoreWebView2_16, ShowPrintUI),
      SLOT(ICoreWebView2_16, PrintToPdfStream),
      SLOT(ICoreWebView2_17, PostSharedBufferToScript),
      SLOT(ICoreWebView2_18, add_LaunchingExternalUriScheme),
      SLOT(ICoreWebView2_18, remove_LaunchingExternalUriScheme),
      SLOT(ICoreWebView2_19, get_MemoryUsageTargetLevel),
      SLOT(ICoreWebView2_19, put_MemoryUsageTargetLevel),
      SLOT(ICoreWebView2_20, get_FrameId),
      SLOT(ICoreWebView2_21, ExecuteScriptWithResult),
      SLOT(ICoreWebView2_22, AddWebResourceRequestedFilterWithRequestSourceKinds),
      SLOT(ICoreWebView2_22, RemoveWebResourceRequestedFilterWithRequestSourceKinds),
      SLOT(ICoreWebView2Settings, get_IsScriptEnabled),
      SLOT(ICoreWebView2Settings, put_IsScriptEnabled),
      SLOT(ICoreWebView2Settings, get_IsWebMessageEnabled),
      SLOT(ICoreWebView2Settings, put_IsWebMessageEnabled),
      SLOT(ICoreWebView2Settings, get_AreDefaultScriptDialogsEnabled),
      SLOT(ICoreWebView2Settings, put_AreDefaultScriptDialogsEnabled),
      SLOT(ICoreWebView2Settings, get_IsStatusBarEnabled),
      SLOT(ICoreWebView2Settings, put_IsStatusBarEnabled),
      SLOT(ICoreWebView2Settings, get_AreDevToolsEnabled),
      SLOT(ICoreWebView2Settings, put_AreDevToolsEnabled),
      SLOT(ICoreWebView2Settings, get_AreDefaultContextMenusEnabled),
      SLOT(ICoreWebView2Settings, put_AreDefaultContextMenusEnabled),
      SLOT(ICoreWebView2Settings, get_AreHostObjectsAllowed),
      SLOT(ICoreWebView2Settings, put_AreHostObjectsAllowed),
      SLOT(ICoreWebView2Settings, get_IsZoomControlEnabled),
      SLOT(ICoreWebView2Settings, put_IsZoomControlEnabled),
      SLOT(ICoreWebView2Settings, get_IsBuiltInErrorPageEnabled),
      SLOT(ICoreWebView2Settings, put_IsBuiltInErrorPageEnabled),
      SLOT(ICoreWebView2Settings2, get_UserAgent),
      SLOT(ICoreWebView2Settings2, put_UserAgent),
      SLOT(ICoreWebView2Settings3, get_AreBrowserAcceleratorKeysEnabled),
      SLOT(ICoreWebView2Settings3, put_AreBrowserAcceleratorKeysEnabled),
      SLOT(ICoreWebView2Settings4, get_IsPasswordAutosaveEnabled),
      SLOT(ICoreWebView2Settings4, put_IsPasswordAutosaveEnabled),
      SLOT(ICoreWebView2Settings4, get_IsGeneralAutofillEnabled),
      SLOT(ICoreWebView2Settings4, put_IsGeneralAutofillEnabled),
      SLOT(ICoreWebView2Settings5, get_IsPinchZoomEnabled),
      SLOT(ICoreWebView2Settings5, put_IsPinchZoomEnabled),
      SLOT(ICoreWebView2Settings6, get_IsSwipeNavigationEnabled),
      SLOT(ICoreWebView2Settings6, put_IsSwipeNavigationEnabled),
      SLOT(ICoreWebView2Settings7, get_HiddenPdfToolbarItems),
      SLOT(ICoreWebView2Settings7, put_HiddenPdfToolbarItems),
      SLOT(ICoreWebView2Settings8, get_IsReputationCheckingRequired),
      SLOT(ICoreWebView2Settings8, put_IsReputationCheckingRequired),
      SLOT(ICoreWebView2Settings9, get_IsNonClientRegionSupportEnabled),
      SLOT(ICoreWebView2Settings9, put_IsNonClientRegionSupportEnabled),
      SLOT(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, Invoke),
      SLOT(ICoreWebView2ExecuteScriptCompletedHandler, Invoke),
      SLOT(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, Invoke),
      SLOT(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, Invoke),
      SLOT(ICoreWebView2WebResourceRequestedEventHandler, Invoke),
      SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_Request),
      SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_Response),
      SLOT(ICoreWebView2WebResourceRequestedEventArgs, put_Response),
      SLOT(ICoreWebView2WebResourceRequestedEventArgs, GetDeferral),
      SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_ResourceContext),
      SLOT(ICoreWebView2WebResourceRequestedEventArgs2, get_RequestedSourceKind),
      SLOT_AS(ICoreWebView2WebResourceRequest, get_uri, get_Uri),
      SLOT_AS(ICoreWebView2WebResourceRequest, put_uri, put_Uri),
      SLOT(ICoreWebView2WebResourceRequest, get_Method),
      SLOT(ICoreWebView2WebResourceRequest, put_Method),
      SLOT(ICoreWebView2WebResourceRequest, get_Content),
      SLOT(ICoreWebView2WebResourceRequest, put_Content),
      SLOT(ICoreWebView2WebResourceRequest, get_Headers),
      SLOT(ICoreWebView2WebResourceResponse, get_Content),
      SLOT(ICoreWebView2WebResourceResponse, put_Content),
      SLOT(ICoreWebView2WebResourceResponse, get_Headers),
      SLOT(ICoreWebView2WebResourceResponse, get_StatusCode),
      SLOT(ICoreWebView2WebResourceResponse, put_StatusCode),
      SLOT(ICoreWebView2WebResourceResponse, get_ReasonPhrase),
      SLOT(ICoreWebView2WebResourceResponse, put_ReasonPhrase),
      SLOT(ICoreWebView2HttpRequestHeaders, GetHeader),
      SLOT(ICoreWebView2HttpRequestHeaders, GetHeaders),
      SLOT(ICoreWebView2HttpRequestHeaders, Contains),
      SLOT(ICoreWebView2HttpRequestHeaders, SetHeader),
      SLOT(ICoreWebView2HttpRequestHeaders, RemoveHeader),
      SLOT(ICoreWebView2HttpRequestHeaders, GetIterator),
      SLOT(ICoreWebView2HttpResponseHeaders, AppendHeader),
      SLOT(ICoreWebView2HttpResponseHeaders, Contains),
      SLOT(ICoreWebView2HttpResponseHeaders, GetHeader),
      SLOT(ICoreWebView2HttpResponseHeaders, GetHeaders),
      SLOT(ICoreWebView2HttpResponseHeaders, GetIterator),
      SLOT(ICoreWebView2HttpHeadersCollectionIterator, GetCurrentHeader),
      SLOT(ICoreWebView2HttpHeadersCollectionIterator, get_HasCurrentHeader),
      SLOT(ICoreWebView2HttpHeadersCollectionIterator, MoveNext),
      SLOT(ICoreWebView2Deferral, Complete),
      SLOT(ICoreWebView2WebMessageReceivedEventHandler, Invoke),
      SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_Source),
      SLOT_AS(ICoreWebView2WebMessageReceivedEventArgs, get_webMessageAsJson, get_WebMessageAsJson),
      SLOT(ICoreWebView2WebMessageReceivedEventArgs, TryGetWebMessageAsString),
      SLOT(ICoreWebView2NavigationStartingEventHandler, Invoke),
      SLOT_AS(ICoreWebView2NavigationStartingEventArgs, get_uri, get_Uri),
      SLOT(ICoreWebView2NavigationStartingEventArgs, get_IsUserInitiated),
      SLOT(ICoreWebView2NavigationStartingEventArgs, get_IsRedirected),
      SLOT(ICoreWebView2NavigationStartingEventArgs, get_RequestHeaders),
      SLOT(ICoreWebView2NavigationStartingEventArgs, get_Cancel),
      SLOT(ICoreWebView2NavigationStartingEventArgs, put_Cancel),
      SLOT(ICoreWebView2NavigationStartingEventArgs, get_NavigationId),
      SLOT(ICoreWebView2NewWindowRequestedEventHandler, Invoke),
      SLOT_AS(ICoreWebView2NewWindowRequestedEventArgs, get_uri, get_Uri),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, put_NewWindow),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_NewWindow),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, put_Handled),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_Handled),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_IsUserInitiated),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, GetDeferral),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_WindowFeatures),
      SLOT(ICoreWebView2WindowCloseRequestedEventHandler, Invoke),
      SLOT(ICoreWebView2ProcessFailedEventHandler, Invoke),
      SLOT(ICoreWebView2ProcessFailedEventArgs, get_ProcessFailedKind),
  };
  for (const auto& m : methods) EXPECT_EQ(m.standin, m.microsoft) << m.method;
}

// The layout read from member pointers is the one calls through Microsoft's header go
// through.
TEST(WebView2SlotsTest, CallsArriveInTheirSlot) {
  // One token serves all calls. The recording functions write nothing through the pointers they
  // get, so it stays zero.
  EventRegistrationToken token{};
  // Here the compiler makes real calls through Microsoft's declarations, and the expected slots
  // are plain numbers that do not come from SlotOf. If SlotOf misread member pointers, it could do
  // so equally for both headers and the test above would still pass; these calls would show it.
  const struct {
    const char* method;
    // Lambdas convert to a plain function pointer only when they capture nothing, so the token
    // comes in as a parameter. Rows that have no use for it leave the parameter unnamed.
    void (*call)(EventRegistrationToken&);
    // Counted from zero with IUnknown's methods included. For Navigate that is 0 to 2 for
    // IUnknown, 3 for get_Settings, 4 for get_Source and then 5.
    int expected;
  } calls[] = {
      {"Navigate", [](EventRegistrationToken&) { Recording<ICoreWebView2>()->Navigate(L""); }, 5},
      {"put_Bounds",
       [](EventRegistrationToken&) { Recording<ICoreWebView2Controller>()->put_Bounds(RECT{}); },
       6},
      {"add_WebResourceRequested",
       [](EventRegistrationToken& t) {
         // Slot 55 lies deep inside the longest single interface tested, behind many add and
         // remove pairs, so a pair lost or swapped for a single method earlier on would move it.
         Recording<ICoreWebView2>()->add_WebResourceRequested(nullptr, &t);
       },
       55},
      {"AddWebResourceRequestedFilterWithRequestSourceKinds",
       [](EventRegistrationToken&) {
         // Each numbered version extends the one before, so its slots go on where that one ends.
         // ICoreWebView2 itself ends at 60, ICoreWebView2_2 begins at 61, and ICoreWebView2_21
         // ends at 122, which puts the first method of ICoreWebView2_22 at 123.
         Recording<ICoreWebView2_22>()->AddWebResourceRequestedFilterWithRequestSourceKinds(
             L"", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
             COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
       },
       123},
      {"put_IsNonClientRegionSupportEnabled",
       [](EventRegistrationToken&) {
         // The settings interfaces add up in the same way. The first one fills slots 3 to 20 with
         // nine pairs of getters and setters, versions 2 to 8 fill 21 to 36, and version 9 has its
         // getter at 37 and this setter at 38.
         Recording<ICoreWebView2Settings9>()->put_IsNonClientRegionSupportEnabled(TRUE);
       },
       38},
      {"Invoke",
       [](EventRegistrationToken&) {
         // A completion handler adds a single method to IUnknown, so Invoke comes directly after
         // the three inherited ones, in slot 3. The null environment is harmless because the
         // recording function never looks at it.
         Recording<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>()->Invoke(S_OK,
                                                                                         nullptr);
       },
       3},
  };
  for (const auto& c : calls) {
    // No slot is ever -1, so a call that reaches none of the recording functions fails the
    // comparison instead of passing on the number left by the call before it.
    g_calledSlot = -1;
    c.call(token);
    EXPECT_EQ(g_calledSlot, c.expected) << c.method;
  }
}

// Gives an IID in its registry form, with braces and hyphens, so that a failed comparison prints
// two readable identifiers instead of raw bytes.
std::string Text(const IID& iid) {
  wchar_t text[40];
  // The form takes 38 characters plus the terminating null, 39 in all, so 40 is enough. The return
  // value counts that null, and is 0 when the buffer is too small.
  const int length = StringFromGUID2(iid, text, 40);
  // Drops the null from the count: 39 becomes 38 characters to copy, and a 0 gives an empty string
  // instead of a range that ends before it begins. Narrowing each wchar_t to char loses nothing,
  // since hex digits, braces and hyphens are all ASCII.
  return std::string(text, text + (length > 0 ? length - 1 : 0));
}

#define IID_ROW(Interface) \
  { #Interface, wv::Interface::kIid, ::IID_##Interface }

TEST(WebView2SlotsTest, EveryIidIsMicrosofts) {
  const struct {
    const char* name;
    const IID& standin;
    const IID& microsoft;
  } iids[] = {
      IID_ROW(ICoreWebView2Environment),
      IID_ROW(ICoreWebView2EnvironmentOptions),
      IID_ROW(ICoreWebView2EnvironmentOptions2),
      IID_ROW(ICoreWebView2EnvironmentOptions8),
      IID_ROW(ICoreWebView2Controller),
      IID_ROW(ICoreWebView2),
      IID_ROW(ICoreWebView2_2),
      IID_ROW(ICoreWebView2_3),
      IID_ROW(ICoreWebView2_4),
      IID_ROW(ICoreWebView2_5),
      IID_ROW(ICoreWebView2_6),
      IID_ROW(ICoreWebView2_7),
      IID_ROW(ICoreWebView2_8),
      IID_ROW(ICoreWebView2_9),
      IID_ROW(ICoreWebView2_10),
      IID_ROW(ICoreWebView2_11),
      IID_ROW(ICoreWebView2_12),
      IID_ROW(ICoreWebView2_13),
      IID_ROW(ICoreWebView2_14),
      IID_ROW(ICoreWebView2_15),
      IID_ROW(ICoreWebView2_16),
      IID_ROW(ICoreWebView2_17),
      IID_ROW(ICoreWebView2_18),
      IID_ROW(ICoreWebView2_19),
      IID_ROW(ICoreWebView2_20),
      IID_ROW(ICoreWebView2_21),
      IID_ROW(ICoreWebView2_22),
      IID_ROW(ICoreWebView2Settings),
      IID_ROW(ICoreWebView2Settings2),
      IID_ROW(ICoreWebView2Settings3),
      IID_ROW(ICoreWebView2Settings4),
      IID_ROW(ICoreWebView2Settings5),
      IID_ROW(ICoreWebView2Settings6),
      IID_ROW(ICoreWebView2Settings7),
      IID_ROW(ICoreWebView2Settings8),
      IID_ROW(ICoreWebView2Settings9),
      IID_ROW(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler),
      IID_ROW(ICoreWebView2ExecuteScriptCompletedHandler),
      IID_ROW(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler),
      IID_ROW(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler),
      IID_ROW(ICoreWebView2WebResourceRequestedEventHandler),
      IID_ROW(ICoreWebView2WebResourceRequestedEventArgs),
      IID_ROW(ICoreWebView2WebResourceRequestedEventArgs2),
      IID_ROW(ICoreWebView2WebResourceRequest),
      IID_ROW(ICoreWebView2WebResourceResponse),
      IID_ROW(ICoreWebView2HttpRequestHeaders),
      IID_ROW(ICoreWebView2HttpResponseHeaders),
      IID_ROW(ICoreWebView2HttpHeadersCollectionIterator),
      IID_ROW(ICoreWebView2Deferral),
      IID_ROW(ICoreWebView2WebMessageReceivedEventHandler),
      IID_ROW(ICoreWebView2WebMessageReceivedEventArgs),
      IID_ROW(ICoreWebView2NavigationStartingEventHandler),
      IID_ROW(ICoreWebView2NavigationStartingEventArgs),
      IID_ROW(ICoreWebView2NewWindowRequestedEventHandler),
      IID_ROW(ICoreWebView2NewWindowRequestedEventArgs),
      IID_ROW(ICoreWebView2WindowCloseRequestedEventHandler),
      IID_ROW(ICoreWebView2ProcessFailedEventHandler),
      IID_ROW(ICoreWebView2ProcessFailedEventArgs),
  };
  // Both sides go through Text, so equal strings mean equal identifiers, and the interface's name
  // is added to a failure because the identifiers alone don't tell which row it was.
  for (const auto& i : iids) EXPECT_EQ(Text(i.standin), Text(i.microsoft)) << i.name;
}

}  // namespace
}  // namespace valdenne::tests::standin
