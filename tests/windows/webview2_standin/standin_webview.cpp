/*
 * Acts as the WebView2 objects a host program talks to, logging calls and answering them as the
 * current scenario demands. An Environment delivers a Controller through a posted completion; the
 * Controller owns a WebView and, slightly later, the native child windows. The WebView passes
 * navigations, scripts and messages on to its page, and its Raise methods carry events back to the
 * program's handlers. Closing the controller also closes the web view and drops the handlers of
 * both, after which calls are answered with an invalid-state error. Environments are tied to a
 * numbered browser, so that the exit of one browser reaches only its own environments.
 */
#include "standin_webview.h"

#include <set>

namespace valdenne::tests::standin {
namespace {

constexpr HRESULT kInvalidState = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// Under this scenario the Answers methods below hide the newer interfaces, so the program has to
// manage with the older ones.
bool OldRuntime() { return CurrentScenario().scenario == Scenario::OldRuntime; }

// As the runtime's filters: `*` matches any run of characters, `?` zero or one.
bool WildcardMatch(std::wstring_view pattern, std::wstring_view text) {
  // Ends the recursion: a pattern that is used up matches only if the text is used up too.
  if (pattern.empty()) return text.empty();
  const std::wstring_view rest = pattern.substr(1);
  switch (pattern.front()) {
    case L'*':
      // Tries each length the star could cover, from nothing to the whole text. With "a*c" and
      // "abc", the rest "c" fails against "bc" at skip 0 and matches "c" at skip 1. Going up to
      // text.size() lets a trailing star match the whole remainder.
      for (std::size_t skip = 0; skip <= text.size(); ++skip) {
        if (WildcardMatch(rest, text.substr(skip))) return true;
      }
      return false;
    case L'?':
      // Tried first as no character, then as one, so "?b" matches both "b" and "ab".
      return WildcardMatch(rest, text) || (!text.empty() && WildcardMatch(rest, text.substr(1)));
    default:
      return !text.empty() && text.front() == pattern.front() &&
             WildcardMatch(rest, text.substr(1));
  }
}

// GetClassNameW returns 0 on failure, which gives an empty string here instead of reading the
// unfilled buffer.
std::string ClassOf(HWND window) {
  wchar_t name[256];
  const int length = GetClassNameW(window, name, 256);
  return Utf8(std::wstring_view(name, length > 0 ? static_cast<std::size_t>(length) : 0));
}

// The rectangle starts zeroed, so a window that can't be measured is reported as 0 by 0.
Json ClientSize(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  return {client.right - client.left, client.bottom - client.top};
}

Json RectJson(const RECT& rect) { return {rect.left, rect.top, rect.right, rect.bottom}; }

}  // namespace

// ---- Settings ----

Settings::Settings()
    : ComObject("Settings", ""),
      // The runtime's defaults.
      flags_{{"IsScriptEnabled", 1},
             {"IsWebMessageEnabled", 1},
             {"AreDefaultScriptDialogsEnabled", 1},
             {"IsStatusBarEnabled", 1},
             {"AreDevToolsEnabled", 1},
             {"AreDefaultContextMenusEnabled", 1},
             {"AreHostObjectsAllowed", 1},
             {"IsZoomControlEnabled", 1},
             {"IsBuiltInErrorPageEnabled", 1},
             {"AreBrowserAcceleratorKeysEnabled", 1},
             {"IsPasswordAutosaveEnabled", 0},
             {"IsGeneralAutofillEnabled", 1},
             {"IsPinchZoomEnabled", 1},
             {"IsSwipeNavigationEnabled", 1},
             {"IsReputationCheckingRequired", 1},
             {"IsNonClientRegionSupportEnabled", 0}} {}

// Tells which interface ids the object supports. The base interface is there in each scenario,
// while the numbered extensions disappear under OldRuntime.
bool Settings::Answers(REFIID iid) const {
  if (iid == IID_ICoreWebView2Settings) return true;
  if (OldRuntime()) return false;
  for (const IID* extension :
       {&IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3, &IID_ICoreWebView2Settings4,
        &IID_ICoreWebView2Settings5, &IID_ICoreWebView2Settings6, &IID_ICoreWebView2Settings7,
        &IID_ICoreWebView2Settings8, &IID_ICoreWebView2Settings9}) {
    if (iid == *extension) return true;
  }
  return false;
}

// Serves the flag getters by name. The log entry is built from the same name, so "IsScriptEnabled"
// is recorded as get_IsScriptEnabled.
HRESULT Settings::GetFlag(const char* name, INT32* value) {
  const std::string method = std::string("get_") + name;
  if (value == nullptr) return Record(method.c_str(), {}, E_POINTER);
  *value = flags_[name];
  return Record(method.c_str(), {{"value", *value}}, S_OK);
}

// The number is stored as given, not reduced to 0 or 1, and GetFlag returns it unchanged.
HRESULT Settings::PutFlag(const char* name, INT32 value) {
  flags_[name] = value;
  const std::string method = std::string("put_") + name;
  return Record(method.c_str(), {{"value", value}}, S_OK);
}

HRESULT Settings::get_UserAgent(LPWSTR* value) {
  // A null out pointer is still recorded before it is refused, so the log shows the attempt with
  // its error.
  if (value == nullptr) return Record("get_UserAgent", {}, E_POINTER);
  *value = CoTaskCopy(userAgent_);
  return Record("get_UserAgent", {}, S_OK);
}

// Null keeps the previous user agent, yet the call is logged and succeeds.
HRESULT Settings::put_UserAgent(LPCWSTR value) {
  if (value != nullptr) userAgent_ = value;
  return Record("put_UserAgent", {{"value", TextArg(value)}}, S_OK);
}

HRESULT Settings::get_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS* value) {
  if (value == nullptr) return Record("get_HiddenPdfToolbarItems", {}, E_POINTER);
  *value = hiddenPdfToolbarItems_;
  return Record("get_HiddenPdfToolbarItems", {}, S_OK);
}

HRESULT Settings::put_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS value) {
  hiddenPdfToolbarItems_ = value;
  return Record("put_HiddenPdfToolbarItems", {{"value", static_cast<UINT32>(value)}}, S_OK);
}

// ---- Environment ----

namespace {
// Plain pointers without references: the constructor adds an environment and OnFinalRelease takes
// it out, so an entry never outlives its object.
std::vector<Environment*> liveEnvironments;
// The number that new environments take as their browser. It moves on when a browser dies.
int currentBrowser = 1;
// Browsers that have died but whose exit event hasn't been raised yet.
std::set<int> exitsPending;
}  // namespace

// The browser number is fixed here, so an environment keeps belonging to the browser that was
// current when it was made.
Environment::Environment() : ComObject("Environment", ""), browser_(currentBrowser) {
  liveEnvironments.push_back(this);
}

// Returns the number of the browser that died, to be passed to RaiseBrowserProcessExited later. If
// the current browser is 1, then 1 becomes pending and is returned, and environments created from
// now on belong to browser 2.
int Environment::BrowserDied() {
  exitsPending.insert(currentBrowser);
  return currentBrowser++;
}

// CreateEnvironment asks this under BrowserExitedBusy and fails the creation for as long as it is
// true.
bool Environment::ExitPending() { return !exitsPending.empty(); }

// The environment is removed before the test, so EnvironmentsGone is called exactly when the last
// one goes.
void Environment::OnFinalRelease() {
  std::erase(liveEnvironments, this);
  if (liveEnvironments.empty()) EnvironmentsGone();
}

bool Environment::Answers(REFIID iid) const {
  if (iid == IID_ICoreWebView2Environment) return true;
  if (OldRuntime()) return false;
  return iid == IID_ICoreWebView2Environment2 || iid == IID_ICoreWebView2Environment3 ||
         iid == IID_ICoreWebView2Environment4 || iid == IID_ICoreWebView2Environment5;
}

void Environment::RaiseBrowserProcessExited(int browser,
                                            COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind,
                                            UINT32 pid) {
  Log({{"event", "browser-process-exited"},
       {"browser", browser},
       {"kind", static_cast<int>(kind)},
       {"pid", pid}});
  // The exit stops being pending before any handler runs, so a handler that creates a new
  // environment straight away isn't refused on account of this browser.
  exitsPending.erase(browser);
  // A handler may release its environment: walk a held copy.
  std::vector<Environment*> environments;
  for (Environment* environment : liveEnvironments) {
    if (environment->browser_ == browser) environments.push_back(environment);
  }
  // References to all of them are taken before the first handler runs, because that handler may
  // release an environment that comes later in the list.
  for (Environment* environment : environments) environment->AddRefTracked();
  for (Environment* environment : environments) {
    // Each environment gets an arguments object of its own, released once its handlers have
    // returned. A handler that wants to keep it needs its own reference.
    auto* args = new BrowserExitedArgs(CurrentStep(), kind, pid);
    RaiseEvent<ICoreWebView2BrowserProcessExitedEventHandler>(
        environment->events_, "BrowserProcessExited",
        static_cast<ICoreWebView2Environment*>(environment),
        static_cast<ICoreWebView2BrowserProcessExitedEventArgs*>(args));
    args->Release();
    environment->ReleaseTracked();
  }
}

// The parent window is described in the log before anything is checked, so refused calls show it
// too. A null handler is reported ahead of a bad window, and an accepted call returns S_OK with
// the controller still to come.
HRESULT Environment::CreateCoreWebView2Controller(
    HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  Json parent = {{"exists", IsWindow(parentWindow) != 0}};
  if (IsWindow(parentWindow)) {
    // For a top-level parent the root is the window itself, so rootIsOther is true only when the
    // program hosts the view in a child window.
    const HWND root = GetAncestor(parentWindow, GA_ROOT);
    parent.update({{"class", ClassOf(parentWindow)},
                   {"child", (GetWindowLongPtrW(parentWindow, GWL_STYLE) & WS_CHILD) != 0},
                   {"client", ClientSize(parentWindow)},
                   {"rootIsOther", root != parentWindow},
                   {"rootClient", ClientSize(root)}});
  }
  if (handler == nullptr)
    return Record("CreateCoreWebView2Controller", {{"parent", parent}}, E_POINTER);
  if (!IsWindow(parentWindow)) {
    return Record("CreateCoreWebView2Controller", {{"parent", parent}}, E_INVALIDARG);
  }
  Record("CreateCoreWebView2Controller", {{"parent", parent}}, S_OK);
  // The handler and this environment are both held until the completion has run, since the program
  // may release either as soon as the call returns. The two releases at the end of the completion
  // match them.
  handler->AddRef();
  AddRefTracked();
  PostCompletion("controller", [this, parentWindow, handler] {
    // Looked up when the completion runs, not when the call was made, so it follows whatever
    // scenario is current by then.
    const ScenarioConfig& scenario = CurrentScenario();
    if (scenario.scenario == Scenario::FailController) {
      Log({{"event", "completion"},
           {"of", "CreateCoreWebView2Controller"},
           {"hr", Hex(scenario.failure)}});
      const HRESULT returned = handler->Invoke(scenario.failure, nullptr);
      Log({{"event", "handler-returned"},
           {"name", "CreateCoreWebView2Controller"},
           {"hr", Hex(returned)}});
    } else {
      // The parent may have been destroyed since the call. The controller is made regardless, and
      // CreateWindows then finds no valid parent and makes no windows.
      auto* controller = new Controller(this, parentWindow);
      Log({{"event", "completion"}, {"of", "CreateCoreWebView2Controller"}, {"hr", Hex(S_OK)}});
      const HRESULT returned = handler->Invoke(S_OK, controller);
      Log({{"event", "handler-returned"},
           {"name", "CreateCoreWebView2Controller"},
           {"hr", Hex(returned)}});
      // Gives up the creator's reference; the controller lives on only if the handler or a pending
      // task holds one.
      controller->Release();
    }
    handler->Release();
    ReleaseTracked();
  });
  return S_OK;
}

HRESULT Environment::CreateWebResourceResponse(IStream* content, int statusCode,
                                               LPCWSTR reasonPhrase, LPCWSTR headers,
                                               ICoreWebView2WebResourceResponse** response) {
  // Null texts and a null content stream are allowed. They are noted in the log, and a null reason
  // or header text becomes an empty one.
  const Json fields = {{"status", statusCode},
                       {"reason", TextArg(reasonPhrase)},
                       {"headers", TextArg(headers)},
                       {"contentNull", content == nullptr}};
  if (response == nullptr) return Record("CreateWebResourceResponse", fields, E_POINTER);
  // Once per request: the requests of a scenario each run in a page step of their own.
  static std::set<std::string> refusedOnce;
  // Under FailResponseOnce, insert reports true only the first time a step is seen, so the first
  // response of a step is refused and a second try in the same step succeeds. The set is touched
  // only under that scenario, because the test before it short-circuits.
  const Scenario scenario = CurrentScenario().scenario;
  if (scenario == Scenario::FailResponse ||
      (scenario == Scenario::FailResponseOnce && refusedOnce.insert(CurrentStep()).second)) {
    *response = nullptr;
    return Record("CreateWebResourceResponse", fields, CurrentScenario().failure);
  }
  *response =
      new Response(CurrentStep(), content, statusCode, reasonPhrase != nullptr ? reasonPhrase : L"",
                   ParseResponseHeaders(headers != nullptr ? headers : L""));
  return Record("CreateWebResourceResponse", fields, S_OK);
}

HRESULT Environment::get_BrowserVersionString(LPWSTR* versionInfo) {
  if (versionInfo == nullptr) return Record("get_BrowserVersionString", {}, E_POINTER);
  *versionInfo = CoTaskCopy(kRuntimeVersion);
  return Record("get_BrowserVersionString", {}, S_OK);
}

// ---- Controller ----

Controller::Controller(Environment* environment, HWND parent)
    : ComObject("Controller", ""),
      parent_(parent),
      mainWindow_(GetAncestor(parent, GA_ROOT)),
      webView_(new WebView(environment, this)) {
  // The windows are made in a later task, so the program can already call the controller while
  // none exist. This reference keeps the controller alive until that task has run, even if the
  // program lets go of it first.
  AddRefTracked();
  Post([this] {
    CreateWindows();
    ReleaseTracked();
  });
}

void Controller::CreateWindows() {
  // The controller may have been closed, or its parent destroyed, between construction and this
  // task.
  if (closed_ || !IsWindow(parent_)) return;
  // The widget is a child of the view, so moving, reparenting or destroying the view takes the
  // widget along.
  view_ = CreateViewWindow(parent_, L"Valdenne Standin View");
  widget_ = CreateViewWindow(view_, L"Chrome_WidgetWin_0");
  // CreateViewWindow makes hidden windows, and put_IsVisible may have been called before they
  // existed, so the remembered state is applied here.
  if (visible_) {
    ShowWindow(view_, SW_SHOWNA);
    ShowWindow(widget_, SW_SHOWNA);
  }
  if (dropTarget_ == nullptr) dropTarget_ = new RuntimeDropTarget();
  // RegisterDragDrop needs OLE initialised on this thread. A failure isn't fatal: its code goes
  // into the log, next to the reference count that shows whether OLE took hold of the target.
  const HRESULT registered = RegisterDragDrop(widget_, dropTarget_);
  Log({{"event", "runtime-windows"},
       {"view", IsWindow(view_) != 0},
       {"widget", IsWindow(widget_) != 0},
       {"registerDragDrop", Hex(registered)},
       {"dropTargetReferences", dropTarget_->references()}});
}

// Reports the windows as they are at this moment, unlike the line CreateWindows logs once when it
// makes them.
Json Controller::WindowsJson() const {
  Json line = {{"event", "runtime-windows-now"},
               {"view", IsWindow(view_) != 0},
               {"widget", IsWindow(widget_) != 0}};
  // OLE holds the runtime's target while it is registered.
  line["runtimeTargetRegistered"] = dropTarget_ != nullptr && dropTarget_->references() > 1;
  if (IsWindow(widget_)) {
    // Someone's target is registered when a second registration is refused.
    RuntimeDropTarget* probe = new RuntimeDropTarget();
    const HRESULT hr = RegisterDragDrop(widget_, probe);
    // A probe that was accepted is withdrawn at once, so asking doesn't leave a target behind on
    // the widget.
    if (SUCCEEDED(hr)) RevokeDragDrop(widget_);
    line["someTargetRegistered"] = hr == DRAGDROP_E_ALREADYREGISTERED;
    probe->Release();
  }
  const HWND focus = GetFocus();
  // Focus counts when it is on the view or on any window beneath it. GetFocus sees only windows of
  // the calling thread's message queue, so null is an ordinary answer.
  line["focusInView"] = focus != nullptr && (focus == view_ || IsChild(view_, focus));
  return line;
}

// The drop target accepts whatever is dragged as a copy and does nothing with the data. Its log
// entries show that a drag reached the runtime's target and not one registered by the program.
HRESULT RuntimeDropTarget::DragEnter(IDataObject*, DWORD, POINTL, DWORD* effect) {
  if (effect != nullptr) *effect = DROPEFFECT_COPY;
  return Record("DragEnter", {}, S_OK);
}
HRESULT RuntimeDropTarget::DragOver(DWORD, POINTL, DWORD* effect) {
  if (effect != nullptr) *effect = DROPEFFECT_COPY;
  return Record("DragOver", {}, S_OK);
}
HRESULT RuntimeDropTarget::DragLeave() { return Record("DragLeave", {}, S_OK); }
HRESULT RuntimeDropTarget::Drop(IDataObject*, DWORD, POINTL, DWORD* effect) {
  if (effect != nullptr) *effect = DROPEFFECT_COPY;
  return Record("Drop", {}, S_OK);
}

bool Controller::Answers(REFIID iid) const { return iid == IID_ICoreWebView2Controller; }

// Gives back the reference held since construction. The web view can live longer if the program
// still holds one from get_CoreWebView2.
void Controller::OnFinalRelease() { webView_->Release(); }

// Settles the answer and the log entry for the controller's methods. A closed controller turns any
// result into the invalid-state error and logs a violation; a dead browser gives the same error
// without a violation, and still allows Close. It doesn't stop work the caller has already done,
// so methods that must not act after closing check closed_ themselves.
HRESULT Controller::Call(const char* method, Json fields, HRESULT hr) {
  fields["parentAlive"] = IsWindow(parent_) != 0;
  if (closed_) {
    LogViolation("controller call after Close()", {{"method", method}});
    hr = kInvalidState;
  } else if (webView_->browserGone() && std::string_view(method) != "Close") {
    hr = kInvalidState;
  }
  return Record(method, std::move(fields), hr);
}

HRESULT Controller::get_IsVisible(INT32* isVisible) {
  if (isVisible == nullptr) return Call("get_IsVisible", {}, E_POINTER);
  *isVisible = visible_;
  return Call("get_IsVisible", {}, S_OK);
}

HRESULT Controller::put_IsVisible(INT32 isVisible) {
  // Remembered even when no windows exist yet, for CreateWindows to apply.
  visible_ = isVisible;
  for (HWND window : {view_, widget_}) {
    if (!closed_ && IsWindow(window)) ShowWindow(window, isVisible ? SW_SHOWNA : SW_HIDE);
  }
  return Call("put_IsVisible", {{"value", isVisible}}, S_OK);
}

HRESULT Controller::get_Bounds(RECT* bounds) {
  if (bounds == nullptr) return Call("get_Bounds", {}, E_POINTER);
  *bounds = bounds_;
  return Call("get_Bounds", {}, S_OK);
}

// The parent's client size is logged beside the rectangle, so a test can compare the two.
HRESULT Controller::put_Bounds(RECT bounds) {
  bounds_ = bounds;
  Json fields = {{"rect", RectJson(bounds)}};
  if (IsWindow(parent_)) fields["parentClient"] = ClientSize(parent_);
  if (!closed_ && IsWindow(view_)) {
    // MoveWindow wants a width and height where RECT holds edges: left 10, top 20, right 110,
    // bottom 70 becomes 100 by 50 at (10, 20).
    MoveWindow(view_, bounds.left, bounds.top, bounds.right - bounds.left,
               bounds.bottom - bounds.top, FALSE);
  }
  // The page hears of the new bounds even when the native view hasn't been created yet.
  if (!closed_) webView_->OnBoundsChanged(bounds);
  return Call("put_Bounds", std::move(fields), S_OK);
}

HRESULT Controller::get_ZoomFactor(double* zoomFactor) {
  if (zoomFactor == nullptr) return Call("get_ZoomFactor", {}, E_POINTER);
  *zoomFactor = zoomFactor_;
  return Call("get_ZoomFactor", {}, S_OK);
}

HRESULT Controller::put_ZoomFactor(double zoomFactor) {
  zoomFactor_ = zoomFactor;
  return Call("put_ZoomFactor", {{"value", zoomFactor}}, S_OK);
}

HRESULT Controller::SetBoundsAndZoomFactor(RECT bounds, double zoomFactor) {
  bounds_ = bounds;
  zoomFactor_ = zoomFactor;
  return Call("SetBoundsAndZoomFactor", {{"rect", RectJson(bounds)}, {"zoom", zoomFactor}}, S_OK);
}

HRESULT Controller::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
  // As the runtime does: its own window takes the keyboard focus.
  const HWND target = IsWindow(widget_) ? widget_ : view_;
  // Focus moves before the fields are gathered, so "focused" tells whether SetFocus really worked.
  // Before the windows exist nothing moves and "viewExists" is false.
  if (!closed_ && IsWindow(target)) SetFocus(target);
  return Call("MoveFocus",
              {{"reason", static_cast<UINT32>(reason)},
               {"viewExists", IsWindow(target) != 0},
               {"focused", IsWindow(target) && GetFocus() == target}},
              S_OK);
}

HRESULT Controller::get_ParentWindow(HWND* parentWindow) {
  if (parentWindow == nullptr) return Call("get_ParentWindow", {}, E_POINTER);
  *parentWindow = parent_;
  return Call("get_ParentWindow", {}, S_OK);
}

// A bad window is refused and the old parent stays. Otherwise the view is moved under the new
// parent, and a view that doesn't exist yet will be created there.
HRESULT Controller::put_ParentWindow(HWND parentWindow) {
  if (!IsWindow(parentWindow)) return Call("put_ParentWindow", {}, E_INVALIDARG);
  parent_ = parentWindow;
  if (IsWindow(view_)) SetParent(view_, parentWindow);
  return Call("put_ParentWindow", {}, S_OK);
}

HRESULT Controller::NotifyParentWindowPositionChanged() {
  return Call("NotifyParentWindowPositionChanged", {}, S_OK);
}

HRESULT Controller::Close() {
  // Closing twice is allowed. It is recorded directly because Call would treat it as a call after
  // Close and log a violation.
  if (closed_) return Record("Close", {{"again", true}}, S_OK);
  // Must come before closed_ is set, or Call would report this first Close as a violation as well.
  Call("Close", {}, S_OK);
  closed_ = true;
  NoteWebViewClosed();
  // The web view shuts its page and drops its handlers before the windows go, so destroying them
  // can't lead to an event in the program.
  webView_->OnControllerClosed();
  // Handlers often hold references to the objects they listen to; dropping them breaks such cycles
  // and lets the controller be freed.
  events_.Clear();
  // Destroys the widget too, as its child, which is why both handles are cleared afterwards.
  if (IsWindow(view_)) DestroyWindow(view_);
  view_ = nullptr;
  widget_ = nullptr;
  Log({{"event", "controller-closed"}, {"live", Tracked::LiveObjects()}});
  return S_OK;
}

HRESULT Controller::get_CoreWebView2(ICoreWebView2** coreWebView2) {
  if (coreWebView2 == nullptr) return Call("get_CoreWebView2", {}, E_POINTER);
  // The caller receives a reference of its own and has to release it.
  webView_->AddRef();
  *coreWebView2 = webView_;
  return Call("get_CoreWebView2", {}, S_OK);
}

// ---- WebView ----

WebView::WebView(Environment* environment, Controller* controller)
    : ComObject("WebView", ""),
      environment_(environment),
      controller_(controller),
      settings_(new Settings()),
      page_(MakePage(*this, *controller)) {
  // The web view keeps its environment alive but takes no reference on the controller. The
  // controller already holds the web view, and a reference back would keep both alive for good.
  environment_->AddRef();
}

WebView::~WebView() = default;

// Releases what the constructor took: the settings object it created and its hold on the
// environment.
void WebView::OnFinalRelease() {
  settings_->Release();
  environment_->Release();
}

// Even the old runtime answers up to ICoreWebView2_21. Only number 22, which brings the filter
// call with request source kinds, is hidden there, so the program must fall back on the older
// filter call.
bool WebView::Answers(REFIID iid) const {
  static const IID* const kChain[] = {
      &IID_ICoreWebView2,    &IID_ICoreWebView2_2,  &IID_ICoreWebView2_3,  &IID_ICoreWebView2_4,
      &IID_ICoreWebView2_5,  &IID_ICoreWebView2_6,  &IID_ICoreWebView2_7,  &IID_ICoreWebView2_8,
      &IID_ICoreWebView2_9,  &IID_ICoreWebView2_10, &IID_ICoreWebView2_11, &IID_ICoreWebView2_12,
      &IID_ICoreWebView2_13, &IID_ICoreWebView2_14, &IID_ICoreWebView2_15, &IID_ICoreWebView2_16,
      &IID_ICoreWebView2_17, &IID_ICoreWebView2_18, &IID_ICoreWebView2_19, &IID_ICoreWebView2_20,
      &IID_ICoreWebView2_21};
  for (const IID* known : kChain) {
    if (iid == *known) return true;
  }
  return iid == IID_ICoreWebView2_22 && !OldRuntime();
}

// The web view's counterpart of Controller::Call: closed means a violation and the invalid-state
// error, a dead browser means the error alone. Here no method is exempt.
HRESULT WebView::Call(const char* method, Json fields, HRESULT hr) {
  if (closed_) {
    LogViolation("web view call after the controller closed", {{"method", method}});
    hr = kInvalidState;
  } else if (browserGone_) {
    hr = kInvalidState;
  }
  return Record(method, std::move(fields), hr);
}

void WebView::OnControllerClosed() {
  // Set first, so a call the program makes while handlers are released or the page closes is
  // already refused.
  closed_ = true;
  events_.Clear();
  page_->Close();
}

// True as soon as one filter agrees on address, resource context, frame and source kind together;
// parts of different filters don't add up. With no filters, nothing is intercepted.
bool WebView::Intercepts(const RequestSpec& request) const {
  for (const ResourceFilter& filter : filters_) {
    if (!WildcardMatch(filter.uri, request.uri)) continue;
    if (filter.context != COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL &&
        filter.context != request.context) {
      continue;
    }
    // As WebView2: the older call raises the event for the main frame and its same-origin
    // frames only (runtimes before 124 know no other).
    if (request.beyondOlderFilter && !filter.everyFrame) continue;
    // Both sides are bit masks and one shared bit is enough: a filter for kinds 3 accepts a
    // request of kind 2, since 3 & 2 is 2.
    if ((filter.sourceKinds & request.sourceKind) != 0) return true;
  }
  return false;
}

void WebView::RaiseWebResourceRequested(RequestArgs* args) {
  RaiseEvent<ICoreWebView2WebResourceRequestedEventHandler>(
      events_, "WebResourceRequested", static_cast<ICoreWebView2*>(this),
      static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args));
  // Marks that the handlers have all returned. In WebView2 a handler either sets its response by
  // then or has taken a deferral to answer later.
  args->HandlersReturned();
}

void WebView::RaiseWebMessageReceived(MessageArgs* args) {
  RaiseEvent<ICoreWebView2WebMessageReceivedEventHandler>(
      events_, "WebMessageReceived", static_cast<ICoreWebView2*>(this),
      static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args));
}

void WebView::RaiseNavigationStarting(NavigationArgs* args) {
  RaiseEvent<ICoreWebView2NavigationStartingEventHandler>(
      events_, "NavigationStarting", static_cast<ICoreWebView2*>(this),
      static_cast<ICoreWebView2NavigationStartingEventArgs*>(args));
}

void WebView::RaiseContentLoading(ContentLoadingArgs* args) {
  RaiseEvent<ICoreWebView2ContentLoadingEventHandler>(
      events_, "ContentLoading", static_cast<ICoreWebView2*>(this),
      static_cast<ICoreWebView2ContentLoadingEventArgs*>(args));
}

void WebView::RaiseNewWindowRequested(NewWindowArgs* args) {
  RaiseEvent<ICoreWebView2NewWindowRequestedEventHandler>(
      events_, "NewWindowRequested", static_cast<ICoreWebView2*>(this),
      static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args));
}

void WebView::RaiseProcessFailed(const ProcessFailure& failure) {
  // Once the controller is closed or the browser is gone there is nothing more to report, so a
  // second browser exit for the same web view raises no event.
  if (closed_ || browserGone_) return;
  // Set before the event is raised, so calls the handler makes on this web view already meet the
  // invalid-state error. Failures of other kinds leave the web view usable.
  if (failure.kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) browserGone_ = true;
  Json line = {{"event", "process-failed"}};
  line.update(FailureJson(failure));
  Log(std::move(line));
  // The counter gives each failure's arguments a name of their own, beginning with
  // process-failed-1.
  auto* args = new ProcessFailedArgs("process-failed-" + std::to_string(++failures_), failure);
  RaiseEvent<ICoreWebView2ProcessFailedEventHandler>(
      events_, "ProcessFailed", static_cast<ICoreWebView2*>(this),
      static_cast<ICoreWebView2ProcessFailedEventArgs*>(args));
  args->Release();
}

void WebView::RaiseWindowCloseRequested() {
  // The runtime passes no arguments object with this event.
  RaiseEvent<ICoreWebView2WindowCloseRequestedEventHandler, ICoreWebView2, IUnknown>(
      events_, "WindowCloseRequested", static_cast<ICoreWebView2*>(this), nullptr);
}

HRESULT WebView::get_Settings(ICoreWebView2Settings** settings) {
  if (settings == nullptr) return Call("get_Settings", {}, E_POINTER);
  settings_->AddRef();
  *settings = settings_;
  return Call("get_Settings", {}, S_OK);
}

HRESULT WebView::get_Source(LPWSTR* uri) {
  if (uri == nullptr) return Call("get_Source", {}, E_POINTER);
  *uri = CoTaskCopy(source_);
  return Call("get_Source", {}, S_OK);
}

HRESULT WebView::Navigate(LPCWSTR uri) {
  // The script counts go into the log so that a test can see whether the program navigated before
  // its scripts were confirmed.
  const Json fields = {
      {"uri", TextArg(uri)}, {"scriptsAdded", scriptsAdded_}, {"scriptsPending", scriptsPending_}};
  if (uri == nullptr) return Call("Navigate", fields, E_INVALIDARG);
  const HRESULT hr = Call("Navigate", fields, S_OK);
  // A closed web view or a dead browser leaves both source_ and the page untouched.
  if (FAILED(hr)) return hr;
  // Stored before the page starts, so get_Source gives the new address to handlers that run during
  // the navigation.
  source_ = uri;
  page_->Navigate(source_);
  return hr;
}

HRESULT WebView::NavigateToString(LPCWSTR) { return NotUsed("NavigateToString"); }

HRESULT WebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR javaScript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  // Scripts are numbered from 0 in the order they are added. A null script is refused before the
  // count rises and uses up no number.
  const int index = scriptsAdded_;
  const Json fields = {
      {"index", index}, {"pending", scriptsPending_}, {"script", TextArg(javaScript)}};
  if (javaScript == nullptr)
    return Call("AddScriptToExecuteOnDocumentCreated", fields, E_INVALIDARG);
  const HRESULT hr = Call("AddScriptToExecuteOnDocumentCreated", fields, S_OK);
  ++scriptsAdded_;

  // As the page has it: the transport script declares the key in a closure variable.
  const std::string script = Utf8(javaScript);
  constexpr std::string_view kKeyMarker = "const invokeKey = JSON.parse('\"";
  // The key is the text between the marker and the next closing quote sequence: a script holding
  // JSON.parse('"abc"') after the marker's declaration yields abc. Without the closing sequence
  // key_ stays as it was, and a later script with a key replaces an earlier one.
  if (const std::size_t at = script.find(kKeyMarker); at != std::string::npos) {
    const std::size_t start = at + kKeyMarker.size();
    const std::size_t end = script.find("\"')", start);
    if (end != std::string::npos) {
      key_ = script.substr(start, end - start);
      Log({{"event", "key-found"}, {"script", index}, {"key", *key_}});
    }
  }

  // A runtime that raises a bridge request before the program has attached its handler
  // (it arrives while the program waits for this script's confirmation).
  if (CurrentScenario().scenario == Scenario::RequestBeforeHandler && index == 0) {
    // The request is raised from a posted task, after this call has returned, so the web view is
    // held until then.
    AddRef();
    Post([this] {
      RequestSpec early{
          "before-handler",
          L"POST",
          L"http://ipc.localhost/plugin%3A__TRUSS_CHANNEL__%7Cfetch",
          {{L"Origin", L"https://app.valdenne.com"}, {L"content-type", L"application/json"}},
          std::string("{}"),
          std::nullopt};
      Log({{"event", "request"}, {"method", "POST"}, {"uri", Utf8(early.uri)}});
      auto* args = new RequestArgs(early, {});
      RaiseWebResourceRequested(args);
      args->Release();
      Release();
    });
  }
  // Without a handler there is nothing to confirm, so the page gets an empty completion and the
  // pending count doesn't change.
  if (handler == nullptr) {
    page_->AddScript(index, javaScript, {});
  } else {
    // Counts scripts whose confirmation is outstanding. The handler and the web view are held for
    // the same period, and a confirmation that is withheld leaves the count raised.
    ++scriptsPending_;
    handler->AddRef();
    AddRef();
    page_->AddScript(index, javaScript, [this, handler, index](HRESULT result, std::wstring id) {
      // Lowered before the handler runs, so a handler that navigates on the last confirmation is
      // logged with scriptsPending 0, not 1.
      --scriptsPending_;
      Log({{"event", "completion"},
           {"of", "AddScriptToExecuteOnDocumentCreated"},
           {"index", index},
           {"hr", Hex(result)}});
      const HRESULT returned = handler->Invoke(result, id.c_str());
      Log({{"event", "handler-returned"},
           {"name", "AddScriptToExecuteOnDocumentCreated"},
           {"hr", Hex(returned)}});
      handler->Release();
      // Comes last because it may destroy this object, after which no member may be touched.
      Release();
    });
  }
  return hr;
}

HRESULT WebView::RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) {
  return Call("RemoveScriptToExecuteOnDocumentCreated", {{"id", TextArg(id)}}, S_OK);
}

HRESULT WebView::ExecuteScript(LPCWSTR javaScript,
                               ICoreWebView2ExecuteScriptCompletedHandler* handler) {
  if (javaScript == nullptr) return Call("ExecuteScript", {{"script", nullptr}}, E_INVALIDARG);
  const HRESULT hr = Call("ExecuteScript", {{"script", Utf8(javaScript)}}, S_OK);
  // Stays empty when the program passes no handler. Otherwise it holds the handler until the
  // result arrives; the JSON text belongs to the completion, so the handler may use the pointer
  // only during Invoke.
  Completion done;
  if (handler != nullptr) {
    handler->AddRef();
    done = [handler](HRESULT result, std::wstring json) {
      handler->Invoke(result, json.c_str());
      handler->Release();
    };
  }
  page_->ExecuteScript(javaScript, std::move(done));
  return hr;
}

HRESULT WebView::CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                                ICoreWebView2CapturePreviewCompletedHandler*) {
  return NotUsed("CapturePreview");
}
HRESULT WebView::Reload() {
  const HRESULT hr = Call("Reload", {}, S_OK);
  // A page is reloaded only if the call was accepted, not after closing or a browser death.
  if (SUCCEEDED(hr)) page_->Reload();
  return hr;
}
HRESULT WebView::PostWebMessageAsJson(LPCWSTR json) {
  if (json == nullptr) return Call("PostWebMessageAsJson", {{"message", nullptr}}, E_INVALIDARG);
  const HRESULT hr = Call("PostWebMessageAsJson", {{"message", TextArg(json)}}, S_OK);
  // The second argument tells the page how to take the text: false means it is JSON, true, as in
  // PostWebMessageAsString, means it is a plain string.
  if (!closed_) page_->PostWebMessage(json, false);
  return hr;
}
HRESULT WebView::PostWebMessageAsString(LPCWSTR text) {
  if (text == nullptr) return Call("PostWebMessageAsString", {{"message", nullptr}}, E_INVALIDARG);
  const HRESULT hr = Call("PostWebMessageAsString", {{"message", TextArg(text)}}, S_OK);
  if (!closed_) page_->PostWebMessage(text, true);
  return hr;
}
HRESULT WebView::CallDevToolsProtocolMethod(
    LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) {
  return NotUsed("CallDevToolsProtocolMethod");
}
HRESULT WebView::get_BrowserProcessId(UINT* value) {
  // The value is the id of the calling process itself, so a program that opens or watches it gets
  // a live process.
  if (value == nullptr) return Call("get_BrowserProcessId", {}, E_POINTER);
  *value = GetCurrentProcessId();
  return Call("get_BrowserProcessId", {}, S_OK);
}
HRESULT WebView::get_CanGoBack(INT32* canGoBack) {
  if (canGoBack == nullptr) return Call("get_CanGoBack", {}, E_POINTER);
  *canGoBack = FALSE;
  return Call("get_CanGoBack", {}, S_OK);
}
HRESULT WebView::get_CanGoForward(INT32* canGoForward) {
  if (canGoForward == nullptr) return Call("get_CanGoForward", {}, E_POINTER);
  *canGoForward = FALSE;
  return Call("get_CanGoForward", {}, S_OK);
}
HRESULT WebView::GoBack() { return NotUsed("GoBack"); }
HRESULT WebView::GoForward() { return NotUsed("GoForward"); }
HRESULT WebView::GetDevToolsProtocolEventReceiver(LPCWSTR,
                                                  ICoreWebView2DevToolsProtocolEventReceiver**) {
  return NotUsed("GetDevToolsProtocolEventReceiver");
}
HRESULT WebView::Stop() { return NotUsed("Stop"); }
HRESULT WebView::get_DocumentTitle(LPWSTR* title) {
  if (title == nullptr) return Call("get_DocumentTitle", {}, E_POINTER);
  *title = CoTaskCopy(L"Valdenne");
  return Call("get_DocumentTitle", {}, S_OK);
}
HRESULT WebView::AddHostObjectToScript(LPCWSTR, VARIANT*) {
  return NotUsed("AddHostObjectToScript");
}
HRESULT WebView::RemoveHostObjectFromScript(LPCWSTR) {
  return NotUsed("RemoveHostObjectFromScript");
}
HRESULT WebView::OpenDevToolsWindow() { return NotUsed("OpenDevToolsWindow"); }
HRESULT WebView::get_ContainsFullScreenElement(INT32* value) {
  if (value == nullptr) return Call("get_ContainsFullScreenElement", {}, E_POINTER);
  *value = FALSE;
  return Call("get_ContainsFullScreenElement", {}, S_OK);
}

HRESULT WebView::AddWebResourceRequestedFilter(LPCWSTR uri,
                                               COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) {
  const Json fields = {{"uri", TextArg(uri)}, {"context", static_cast<UINT32>(resourceContext)}};
  // A null address is refused before the filter is stored, because ResourceFilter needs a string
  // to match against.
  if (uri == nullptr) return Call("AddWebResourceRequestedFilter", fields, E_INVALIDARG);
  // The older call covers what documents request.
  filters_.push_back(
      {uri, resourceContext, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT, false});
  const HRESULT hr = Call("AddWebResourceRequestedFilter", fields, S_OK);
  // The page is told after the filter has been added, so that it sees the new list if it consults
  // Intercepts.
  if (!closed_) page_->FiltersChanged();
  return hr;
}

HRESULT WebView::RemoveWebResourceRequestedFilter(
    LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) {
  return Call("RemoveWebResourceRequestedFilter",
              {{"uri", TextArg(uri)}, {"context", static_cast<UINT32>(resourceContext)}}, S_OK);
}

HRESULT WebView::NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest*) {
  return NotUsed("NavigateWithWebResourceRequest");
}
HRESULT WebView::get_CookieManager(ICoreWebView2CookieManager** cookieManager) {
  // The out pointer is cleared although the method isn't supported, so a caller that ignores the
  // result doesn't use an uninitialised pointer.
  if (cookieManager != nullptr) *cookieManager = nullptr;
  return NotUsed("get_CookieManager");
}
HRESULT WebView::get_Environment(ICoreWebView2Environment** environment) {
  if (environment == nullptr) return Call("get_Environment", {}, E_POINTER);
  // As with get_Settings, the caller gets its own reference and must release it.
  environment_->AddRef();
  *environment = environment_;
  return Call("get_Environment", {}, S_OK);
}
HRESULT WebView::TrySuspend(ICoreWebView2TrySuspendCompletedHandler*) {
  return NotUsed("TrySuspend");
}
HRESULT WebView::Resume() { return NotUsed("Resume"); }
HRESULT WebView::get_IsSuspended(INT32* isSuspended) {
  if (isSuspended == nullptr) return Call("get_IsSuspended", {}, E_POINTER);
  *isSuspended = FALSE;
  return Call("get_IsSuspended", {}, S_OK);
}
HRESULT WebView::SetVirtualHostNameToFolderMapping(LPCWSTR, LPCWSTR,
                                                   COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND) {
  return NotUsed("SetVirtualHostNameToFolderMapping");
}
HRESULT WebView::ClearVirtualHostNameToFolderMapping(LPCWSTR) {
  return NotUsed("ClearVirtualHostNameToFolderMapping");
}
HRESULT WebView::OpenTaskManagerWindow() { return NotUsed("OpenTaskManagerWindow"); }
HRESULT WebView::PrintToPdf(LPCWSTR, ICoreWebView2PrintSettings*,
                            ICoreWebView2PrintToPdfCompletedHandler*) {
  return NotUsed("PrintToPdf");
}
HRESULT WebView::get_IsMuted(INT32* value) {
  if (value == nullptr) return Call("get_IsMuted", {}, E_POINTER);
  *value = FALSE;
  return Call("get_IsMuted", {}, S_OK);
}
HRESULT WebView::put_IsMuted(INT32 value) { return Call("put_IsMuted", {{"value", value}}, S_OK); }
HRESULT WebView::get_IsDocumentPlayingAudio(INT32* value) {
  if (value == nullptr) return Call("get_IsDocumentPlayingAudio", {}, E_POINTER);
  *value = FALSE;
  return Call("get_IsDocumentPlayingAudio", {}, S_OK);
}
HRESULT WebView::get_IsDefaultDownloadDialogOpen(INT32* value) {
  if (value == nullptr) return Call("get_IsDefaultDownloadDialogOpen", {}, E_POINTER);
  *value = FALSE;
  return Call("get_IsDefaultDownloadDialogOpen", {}, S_OK);
}
HRESULT WebView::OpenDefaultDownloadDialog() { return NotUsed("OpenDefaultDownloadDialog"); }
HRESULT WebView::CloseDefaultDownloadDialog() { return NotUsed("CloseDefaultDownloadDialog"); }
HRESULT WebView::get_DefaultDownloadDialogCornerAlignment(
    COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT*) {
  return NotUsed("get_DefaultDownloadDialogCornerAlignment");
}
HRESULT WebView::put_DefaultDownloadDialogCornerAlignment(
    COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT) {
  return NotUsed("put_DefaultDownloadDialogCornerAlignment");
}
HRESULT WebView::get_DefaultDownloadDialogMargin(POINT*) {
  return NotUsed("get_DefaultDownloadDialogMargin");
}
HRESULT WebView::put_DefaultDownloadDialogMargin(POINT) {
  return NotUsed("put_DefaultDownloadDialogMargin");
}
HRESULT WebView::CallDevToolsProtocolMethodForSession(
    LPCWSTR, LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) {
  return NotUsed("CallDevToolsProtocolMethodForSession");
}
HRESULT WebView::get_StatusBarText(LPWSTR* value) {
  // An empty text is still returned as an allocated copy, so the caller frees it like any other
  // string.
  if (value == nullptr) return Call("get_StatusBarText", {}, E_POINTER);
  *value = CoTaskCopy(L"");
  return Call("get_StatusBarText", {}, S_OK);
}
HRESULT WebView::get_Profile(ICoreWebView2Profile** value) {
  if (value != nullptr) *value = nullptr;
  return NotUsed("get_Profile");
}
HRESULT WebView::ClearServerCertificateErrorActions(
    ICoreWebView2ClearServerCertificateErrorActionsCompletedHandler*) {
  return NotUsed("ClearServerCertificateErrorActions");
}
HRESULT WebView::get_FaviconUri(LPWSTR* value) {
  if (value == nullptr) return Call("get_FaviconUri", {}, E_POINTER);
  *value = CoTaskCopy(L"");
  return Call("get_FaviconUri", {}, S_OK);
}
HRESULT WebView::GetFavicon(COREWEBVIEW2_FAVICON_IMAGE_FORMAT,
                            ICoreWebView2GetFaviconCompletedHandler*) {
  return NotUsed("GetFavicon");
}
HRESULT WebView::Print(ICoreWebView2PrintSettings*, ICoreWebView2PrintCompletedHandler*) {
  return NotUsed("Print");
}
HRESULT WebView::ShowPrintUI(COREWEBVIEW2_PRINT_DIALOG_KIND) { return NotUsed("ShowPrintUI"); }
HRESULT WebView::PrintToPdfStream(ICoreWebView2PrintSettings*,
                                  ICoreWebView2PrintToPdfStreamCompletedHandler*) {
  return NotUsed("PrintToPdfStream");
}
HRESULT WebView::PostSharedBufferToScript(ICoreWebView2SharedBuffer*,
                                          COREWEBVIEW2_SHARED_BUFFER_ACCESS, LPCWSTR) {
  return NotUsed("PostSharedBufferToScript");
}
HRESULT WebView::get_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL*) {
  return NotUsed("get_MemoryUsageTargetLevel");
}
HRESULT WebView::put_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL) {
  return NotUsed("put_MemoryUsageTargetLevel");
}
HRESULT WebView::get_FrameId(UINT* value) {
  // The main frame's id is a fixed 1, the same for each web view.
  if (value == nullptr) return Call("get_FrameId", {}, E_POINTER);
  *value = 1;
  return Call("get_FrameId", {}, S_OK);
}
HRESULT WebView::ExecuteScriptWithResult(LPCWSTR,
                                         ICoreWebView2ExecuteScriptWithResultCompletedHandler*) {
  return NotUsed("ExecuteScriptWithResult");
}

HRESULT WebView::AddWebResourceRequestedFilterWithRequestSourceKinds(
    LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext,
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS requestSourceKinds) {
  const Json fields = {{"uri", TextArg(uri)},
                       {"context", static_cast<UINT32>(resourceContext)},
                       {"sourceKinds", static_cast<UINT32>(requestSourceKinds)}};
  if (uri == nullptr) {
    return Call("AddWebResourceRequestedFilterWithRequestSourceKinds", fields, E_INVALIDARG);
  }
  // Keeps the caller's mask of source kinds and sets everyFrame, so unlike the older call it also
  // covers requests marked beyondOlderFilter.
  filters_.push_back({uri, resourceContext, static_cast<UINT32>(requestSourceKinds), true});
  const HRESULT hr = Call("AddWebResourceRequestedFilterWithRequestSourceKinds", fields, S_OK);
  if (!closed_) page_->FiltersChanged();
  return hr;
}

HRESULT WebView::RemoveWebResourceRequestedFilterWithRequestSourceKinds(
    LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext,
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS requestSourceKinds) {
  return Call("RemoveWebResourceRequestedFilterWithRequestSourceKinds",
              {{"uri", TextArg(uri)},
               {"context", static_cast<UINT32>(resourceContext)},
               {"sourceKinds", static_cast<UINT32>(requestSourceKinds)}},
              S_OK);
}

}  // namespace valdenne::tests::standin
