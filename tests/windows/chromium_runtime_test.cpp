// The Chromium-backed WebView2 runtime (webview2_chromium/) against what real runtimes do
// with the operations the program uses, run under Wine: a client of its own drives the
// runtime's DLL through Microsoft's declarations and serves every page itself from
// WebResourceRequested, so no page comes from any network.
//
//   chromium_runtime_tests.exe   (VALDENNE_TEST_RUNTIME_DLL names the runtime's DLL)

#include <gtest/gtest.h>
#include <shlwapi.h>
#include <windows.h>
#include <winsock2.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/win32/webview2/webview2_sdk.h"
#include "host/win32/win32_util.h"
#include "valdenne/build_constants.h"

namespace valdenne::host::win32::webview2 {
namespace {

using Json = nlohmann::json;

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
using CreateInternal = HRESULT(STDAPICALLTYPE*)(
    bool, int, PCWSTR, IUnknown*, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// An upper limit, not a delay: PumpUntil returns as soon as its condition holds, so a long limit
// costs time only when something fails.
constexpr DWORD kWaitMs = 20000;
// The final slash matters: the browser reports the address of a bare origin with it, and this text
// is compared whole with request URIs, message sources and page addresses.
constexpr char kTop[] = "https://runtime.test/";

// The runtime takes its options by calling the getters of this object. The values are fixed: the
// setters report success and store nothing, so what a getter returns never depends on an earlier
// put. The private constructor leaves Create as the one way to make an instance.
class Options final : public ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  static ComPtr<ICoreWebView2EnvironmentOptions> Create() {
    return ComPtr<ICoreWebView2EnvironmentOptions>::Adopt(new Options());
  }
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    // By WebView2's convention the caller frees a string it gets from a getter, so each call hands
    // out a copy and not the literal itself.
    return CopyForCaller(L"--disable-features=msSmartScreenProtection", value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
    return CopyForCaller(L"fr-FR", value);
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return CopyForCaller(valdenne::build::kWebView2TargetVersionWide, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(INT32* value) override {
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(INT32) override {
    return S_OK;
  }

 private:
  Options() = default;
};

// Returns an empty string for a variable that is unset, empty or too long, so callers can't tell
// these apart.
std::wstring Variable(const wchar_t* name) {
  wchar_t value[2048];
  const DWORD length = GetEnvironmentVariableW(name, value, 2048);
  // On success the call returns the length without the terminator, at most 2047 here. If the
  // buffer is too small it returns the size needed, which is above 2048, and the buffer holds no
  // usable value.
  return length == 0 || length >= 2048 ? std::wstring() : std::wstring(value, length);
}

// Runs the thread's message loop until `done` holds or the wait runs out.
bool PumpUntil(const std::function<bool()>& done, DWORD waitMs = kWaitMs) {
  // The 64-bit tick count doesn't wrap round in practice, so the deadline can be compared
  // directly.
  const ULONGLONG deadline = GetTickCount64() + waitMs;
  // The condition is checked before the deadline, so one that already holds succeeds even with no
  // time left. It runs again on every pass and may itself pump messages, as conditions that call
  // Execute do, so it has to bear being repeated and nested.
  while (!done()) {
    if (GetTickCount64() >= deadline) return false;
    // Sleeps until a message arrives, but for 50 ms at most. The limit is what lets conditions
    // that no message announces, such as an answer from the DevTools port, be polled at all.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG message;
    // Web view callbacks and the timer of PostTask run from this dispatching, on this same thread.
    // Handlers and tests can therefore share the recorded vectors without a lock, and nothing new
    // is recorded while no one pumps.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return true;
}

// A request without a body has no stream, and a null pointer gives an empty string here.
std::string ReadStream(IStream* stream) {
  std::string bytes;
  if (stream == nullptr) return bytes;
  char buffer[4096];
  ULONG read = 0;
  // A stream may report its end with S_FALSE, which still counts as success, so the byte count
  // ends the loop. A body of 5000 bytes comes as 4096, then 904, then 0.
  while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &read)) && read > 0)
    bytes.append(buffer, read);
  return bytes;
}

std::string ReadFileText(const std::wstring& path) {
  // Sharing for writing lets the file be opened while the browser or the runtime still holds it
  // open to write.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  // A missing file reads as empty text, which DevToolsPort turns into port 0.
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string text;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
    text.append(buffer, read);
  CloseHandle(file);
  return text;
}

// One GET of the browser's DevTools HTTP endpoint; empty when nothing answers.
std::string DevToolsGet(unsigned short port, const std::string& path) {
  // A plain blocking socket: no message is dispatched during the call. Winsock has to be started
  // first, which main does.
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  // On Windows this option takes a DWORD of milliseconds, not a timeval. It bounds each recv, so a
  // connection that stays open without sending can't hang the suite.
  const DWORD receiveMs = 3000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&receiveMs),
             sizeof receiveMs);
  // A refused connection leaves the answer empty. The closing test relies on that to see that the
  // browser has gone.
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // Chromium's endpoint turns away a Host header that is neither an IP address nor localhost.
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    send(s, request.data(), static_cast<int>(request.size()), 0);
    char buffer[4096];
    int got;
    // The browser may keep the connection open: the body ends at its length.
    while ((got = recv(s, buffer, sizeof buffer, 0)) > 0) {
      answer.append(buffer, got);
      const std::size_t head = answer.find("\r\n\r\n");
      const std::size_t length = answer.find("Content-Length:");
      // The body starts 4 bytes after the start of the blank line, and 15 is the length of
      // "Content-Length:". With the headers ending at offset 80 and a length of 120, reading stops
      // once 204 bytes are there. The header has to stand before the blank line, so the same words
      // inside a body don't count. Without the header, reading goes on until the connection closes
      // or the receive times out.
      if (head != std::string::npos && length != std::string::npos && length < head &&
          answer.size() - head - 4 >= std::strtoul(answer.c_str() + length + 15, nullptr, 10)) {
        break;
      }
    }
  }
  closesocket(s);
  // Without a blank line there was no complete head, and the result is the same empty string as
  // for no connection.
  const std::size_t body = answer.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : answer.substr(body + 4);
}

struct SeenRequest {
  std::string method;
  std::string uri;
  // Lower case lets the tests look a name up whatever case the browser used. A name that comes
  // twice keeps its last value.
  std::map<std::string, std::string> headers;  // names in lower case
  // Empty when the request had no content stream, which differs from a body of no bytes; the echo
  // answer shows the first as "-".
  std::optional<std::string> body;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context{};
};

struct Answer {
  int status = 200;
  std::string headers;  // "Name: value" lines joined by CRLF
  std::string body;
  // When this is set, the status, headers and body above are ignored.
  bool withoutResponse = false;  // a deferral completed with none put
};

// The runtime's DLL, one environment with one web view for the whole suite (Chromium
// starts once), every page served by `Serve`.
class Runtime {
 public:
  // Built on the first call, so the first test pays for the browser's start. All tests then share
  // one page history, one profile and the same recorded vectors.
  static Runtime& Get() {
    static Runtime runtime;
    return runtime;
  }

  // Called for every intercepted request and replaced by tests while a page is open. An empty
  // function means 404 for everything.
  std::function<Answer(const SeenRequest&)> serve;
  // Grows over the whole suite and is never cleared, so a test notes its size first and looks at
  // what was added.
  std::vector<SeenRequest> requests;
  std::vector<std::pair<std::string, std::string>> messages;  // source, JSON
  std::vector<std::string> stringMessages;
  // Asked for every navigation and called without a check, so it must always hold a function.
  std::function<bool(const std::string&)> cancelNavigation = [](const std::string&) {
    return false;
  };
  // Holds cancelled navigations as well, since each is recorded before the host decides.
  std::vector<std::string> navigations;
  std::vector<std::string> newWindows;
  int closeRequests = 0;

  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> webView;
  // Set by the completion handler, so a test can check the call's own result apart from the JSON
  // that the script gave.
  HRESULT executed = E_PENDING;  // of the last Execute
  std::wstring profile;
  std::wstring log;

  // Makes an asynchronous call look synchronous by pumping until the handler has filled the
  // result. Messages, requests and navigations are dispatched during that wait, so the recorded
  // vectors may have grown by the time this returns.
  std::string Execute(const std::string& script) {
    std::optional<std::string> result;
    webView->ExecuteScript(Utf8ToWide(script).c_str(),
                           ScriptExecuted::Create([this, &result](HRESULT hr, LPCWSTR json) {
                             executed = hr;
                             // A null result and a timeout each get a text that isn't JSON, so
                             // neither can pass for a script's value in a comparison.
                             result = json != nullptr ? WideToUtf8(json) : "<none>";
                             return S_OK;
                           }).get());
    if (!PumpUntil([&] { return result.has_value(); })) return "<timed out>";
    return *result;
  }

  // Navigates and waits for the page's first web message.
  std::optional<Json> Open(const std::string& url) {
    // The count is taken before navigating, so messages[before] is the first message to arrive
    // afterwards, even if several came in one pass. A page that posts nothing makes this wait the
    // full limit and return nullopt, so every page opened this way has to post.
    const std::size_t before = messages.size();
    webView->Navigate(Utf8ToWide(url).c_str());
    if (!PumpUntil([&] { return messages.size() > before; })) return std::nullopt;
    // Text that isn't JSON gives a discarded value instead of an exception; the optional then
    // still holds something, but it equals no expected value.
    return Json::parse(messages[before].second, nullptr, false);
  }

  unsigned short DevToolsPort() const {
    // Chromium writes the port on the first line of this file. The conversion stops at the line's
    // end, and a missing file gives 0, which the callers check for.
    const std::string text = ReadFileText(profile + L"\\EBWebView\\DevToolsActivePort");
    return static_cast<unsigned short>(std::strtoul(text.c_str(), nullptr, 10));
  }

 private:
  // The work is in a separate void function because the ASSERT macros return from where they
  // stand, which googletest doesn't support in a constructor.
  Runtime() { Start(); }

  // The order counts: environment variables before the DLL is loaded, then environment, controller
  // and web view, then events, settings, scripts and filters, all before the first page is opened.
  // A failed ASSERT returns early; if no web view exists by then, SetUp stops every test.
  void Start() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The tick count gives each run a profile of its own, so service workers and stored data of an
    // earlier run don't reach this one. The log lies beside the folder, not in it.
    profile = std::wstring(temp) + L"chromium-runtime-test-" + std::to_wstring(GetTickCount());
    log = profile + L".jsonl";
    SetEnvironmentVariableW(L"VALDENNE_STANDIN_LOG", log.c_str());
    // Appended by the runtime itself; nothing of this suite may leave the machine.
    SetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
                            L"--host-resolver-rules=\"MAP * ~NOTFOUND\"");

    // An unset variable gives an empty path, which loads nothing and ends in the message below.
    HMODULE dll = LoadLibraryW(Variable(L"VALDENNE_TEST_RUNTIME_DLL").c_str());
    ASSERT_NE(dll, nullptr) << "VALDENNE_TEST_RUNTIME_DLL names no loadable DLL";
    // Going through void* keeps compilers from warning about a cast between unrelated function
    // types.
    auto create = reinterpret_cast<CreateInternal>(reinterpret_cast<void*>(
        GetProcAddress(dll, "CreateWebViewEnvironmentWithOptionsInternal")));
    ASSERT_NE(create, nullptr);
    // E_PENDING stands for "not answered yet". Any other result ends the wait, a failure included,
    // and is then reported by the comparison with S_OK.
    HRESULT created = E_PENDING;
    // S_OK says only that the request was accepted. The environment itself arrives in the handler,
    // while PumpUntil dispatches.
    ASSERT_EQ(create(true, 0, profile.c_str(), Options::Create().get(),
                     EnvironmentCompleted::Create([this, &created](HRESULT hr,
                                                                   ICoreWebView2Environment* e) {
                       created = hr;
                       environment = ComPtr<ICoreWebView2Environment>(e);
                       return S_OK;
                     }).get()),
              S_OK);
    // Twice the usual limit, because this wait includes the start of the browser.
    ASSERT_TRUE(PumpUntil([&] { return created != E_PENDING; }, 40000));
    ASSERT_EQ(created, S_OK);

    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"Chromium runtime test";
    RegisterClassW(&windowClass);
    // A parent for the controller. It is never shown, and the default window procedure is enough
    // for it.
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0, 800,
                                  600, nullptr, nullptr, windowClass.hInstance, nullptr);
    // The same scheme as for the environment: pending until the handler has stored a result.
    HRESULT made = E_PENDING;
    environment->CreateCoreWebView2Controller(
        window, ControllerCompleted::Create([this, &made](HRESULT hr, ICoreWebView2Controller* c) {
                  made = hr;
                  controller = ComPtr<ICoreWebView2Controller>(c);
                  return S_OK;
                }).get());
    ASSERT_TRUE(PumpUntil([&] { return made != E_PENDING; }));
    ASSERT_EQ(made, S_OK);
    controller->get_CoreWebView2(webView.Put());
    // Subscribed before anything is opened, so the first page's requests and messages are already
    // recorded.
    Subscribe();

    // Settings first, as the program puts them: what Chromium honours only in the page.
    ComPtr<ICoreWebView2Settings> settings;
    webView->get_Settings(settings.Put());
    // What these three switch off is checked later with made-up input: F12 and Ctrl+Shift+I,
    // zooming by key or wheel, and the context menu.
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_AreDefaultContextMenusEnabled(FALSE);

    // Two scripts for every document, confirmed in order.
    std::vector<std::string> confirmed;
    for (const char* name : {"first", "second"}) {
      // Each script creates the array if it is missing and adds its name, so a document's own
      // script finds ["first", "second"] and appends "page". Another order, or a script that
      // didn't run, shows in that array.
      const std::string source =
          std::string("(window.__order = window.__order || []).push('") + name + "');";
      webView->AddScriptToExecuteOnDocumentCreated(
          Utf8ToWide(source).c_str(),
          ScriptAdded::Create([&confirmed, name](HRESULT hr, LPCWSTR id) {
            // An empty id doesn't count as confirmed, so the wait below would run out. The name is
            // captured by value because the handler runs after the loop has moved on.
            if (SUCCEEDED(hr) && id != nullptr && *id != 0) confirmed.push_back(name);
            return S_OK;
          }).get());
    }
    // Waited for before any page opens, so that the very first document already gets both scripts.
    ASSERT_TRUE(PumpUntil([&] { return confirmed.size() == 2; }));
    EXPECT_EQ(confirmed, (std::vector<std::string>{"first", "second"}));
    // The newer call: the older one reaches neither the cross-origin frame nor workers.
    auto withSourceKinds = webView.As<ICoreWebView2_22>();
    // A runtime without this interface gives an empty pointer, and without the filters below no
    // page could be served.
    ASSERT_TRUE(withSourceKinds);
    // One pattern for each host the tests use: the top page, the cross-site frame and the
    // cross-origin calls. A request to any other host raises no event and fails to resolve under
    // the host rule set above.
    for (const wchar_t* filter :
         {L"https://runtime.test/*", L"https://frames.test/*", L"https://api.test/*"}) {
      withSourceKinds->AddWebResourceRequestedFilterWithRequestSourceKinds(
          filter, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
          COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
    }
  }

  void Subscribe() {
    // The handlers are never removed, so one token is overwritten by each subscription and not
    // read again.
    EventRegistrationToken token;
    webView->add_WebResourceRequested(
        ResourceRequested::Create([this](ICoreWebView2*,
                                         ICoreWebView2WebResourceRequestedEventArgs* args) {
          return OnRequest(args);
        }).get(),
        &token);
    webView->add_WebMessageReceived(
        MessageReceived::Create([this](ICoreWebView2*,
                                       ICoreWebView2WebMessageReceivedEventArgs* args) {
          CoTaskString source, json, text;
          args->get_Source(source.Put());
          args->get_WebMessageAsJson(json.Put());
          // This call fails for a message that isn't a string. postMessage('text') adds text to
          // stringMessages and "text" with its quotes to messages; an object adds to messages
          // alone. Both are done in one callback, so no waiting test sees one without the other.
          if (SUCCEEDED(args->TryGetWebMessageAsString(text.Put()))) {
            stringMessages.push_back(text.Utf8());
          }
          messages.emplace_back(source.Utf8(), json.Utf8());
          return S_OK;
        }).get(),
        &token);
    webView->add_NavigationStarting(
        NavigationStarting::Create([this](ICoreWebView2*,
                                          ICoreWebView2NavigationStartingEventArgs* args) {
          CoTaskString uri;
          args->get_Uri(uri.Put());
          BOOL redirected = FALSE;
          args->get_IsRedirected(&redirected);
          // The marker lets a test tell a redirect's later steps from a navigation of their own
          // with one comparison of strings.
          navigations.push_back(uri.Utf8() + (redirected ? " (redirected)" : ""));
          if (cancelNavigation(uri.Utf8())) args->put_Cancel(TRUE);
          return S_OK;
        }).get(),
        &token);
    webView->add_NewWindowRequested(
        NewWindowRequested::Create([this](ICoreWebView2*,
                                          ICoreWebView2NewWindowRequestedEventArgs* args) {
          CoTaskString uri;
          args->get_Uri(uri.Put());
          newWindows.push_back(uri.Utf8());
          // Marks the request as dealt with, so the browser opens no window of its own for it.
          args->put_Handled(TRUE);
          return S_OK;
        }).get(),
        &token);
    webView->add_WindowCloseRequested(
        WindowCloseRequested::Create([this](ICoreWebView2*, IUnknown*) {
          ++closeRequests;
          return S_OK;
        }).get(),
        &token);
  }

  // Copies the request into a SeenRequest, asks `serve` for the answer at once, and leaves the
  // putting of the response to a later task. The test's function therefore runs inside the event,
  // while the page waits until the loop comes round again.
  HRESULT OnRequest(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    args->get_Request(request.Put());
    SeenRequest seen;
    CoTaskString method, uri;
    request->get_Method(method.Put());
    request->get_Uri(uri.Put());
    seen.method = method.Utf8();
    seen.uri = uri.Utf8();
    args->get_ResourceContext(&seen.context);
    ComPtr<ICoreWebView2HttpRequestHeaders> headers;
    request->get_Headers(headers.Put());
    ComPtr<ICoreWebView2HttpHeadersCollectionIterator> iterator;
    headers->GetIterator(iterator.Put());
    BOOL has = FALSE;
    // Asking before the first read covers a request without headers; MoveNext then steps on and
    // the condition asks again.
    while (SUCCEEDED(iterator->get_HasCurrentHeader(&has)) && has) {
      CoTaskString name, value;
      iterator->GetCurrentHeader(name.Put(), value.Put());
      std::string lower = name.Utf8();
      // The cast matters: std::tolower is undefined for a negative char, which a byte above 127
      // may be.
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      seen.headers[lower] = value.Utf8();
      iterator->MoveNext(&has);
    }
    ComPtr<IStream> content;
    request->get_Content(content.Put());
    // Without a content stream the body stays unset rather than becoming an empty string.
    if (content) seen.body = ReadStream(content.get());
    // The browser's own favicon fetch comes at any moment; the checks count the page's.
    if (!seen.uri.ends_with("/favicon.ico")) requests.push_back(seen);

    const Answer answer = serve ? serve(seen) : Answer{404, "", "", false};
    // Answered later, as the program does: through a deferral.
    ComPtr<ICoreWebView2Deferral> deferral;
    // Has to be taken before this handler returns. Otherwise the event would end there, without a
    // response, before the task has run.
    args->GetDeferral(deferral.Put());
    ComPtr<ICoreWebView2WebResourceRequestedEventArgs> held(args);
    // The captures are copies, so the deferral, the arguments and the answer are still there when
    // the task runs, after this function's locals are gone.
    PostTask([this, deferral, held, answer] {
      if (!answer.withoutResponse) {
        // The stream takes a copy of the bytes, so it doesn't depend on how long the answer lives.
        IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                            static_cast<UINT>(answer.body.size()));
        ComPtr<ICoreWebView2WebResourceResponse> response;
        environment->CreateWebResourceResponse(stream, answer.status, L"OK",
                                               Utf8ToWide(answer.headers).c_str(), response.Put());
        // Gives up this function's own reference; the response keeps the one it needs.
        stream->Release();
        // The response has to be in place before Complete, which ends the wait and takes the event
        // as it stands.
        held->put_Response(response.get());
      }
      // Reached with or without a response. A deferral that is never completed would leave the
      // page's request hanging.
      deferral->Complete();
    });
    return S_OK;
  }

  // Runs a task from the message loop after the current handler has returned, on the same thread
  // and in the order posted. Nothing runs until someone pumps.
  void PostTask(std::function<void()> task) {
    // Static, so the timer's callback can reach them without a capture; with a capture it couldn't
    // be passed as a plain function pointer.
    static std::vector<std::function<void()>> tasks;
    static UINT_PTR timer = 0;
    tasks.push_back(std::move(task));
    // A timer is already on its way and will run this task with the others.
    if (timer != 0) return;
    timer = SetTimer(nullptr, 0, 1, [](HWND, UINT, UINT_PTR id, DWORD) {
      // A timer repeats until it is killed, and this one is meant to fire once.
      KillTimer(nullptr, id);
      // Reset before the tasks run, so a task that posts another one starts a new timer instead of
      // waiting for this one.
      timer = 0;
      // The batch is moved out first, so a task that calls PostTask adds to the emptied vector and
      // not to the one being walked. The clear makes it certainly empty, which a move alone
      // doesn't promise.
      std::vector<std::function<void()>> run = std::move(tasks);
      tasks.clear();
      for (auto& t : run) t();
    });
  }
};

Answer Html(const std::string& body) {
  return {200, "Content-Type: text/html", "<!doctype html><meta charset=utf-8>" + body, false};
}

// Each document reports its scripts' order to the top; the top sends all of it to the host.
Answer ServePages(const SeenRequest& request) {
  // The top page collects one report per frame, keyed by the frame's host, and posts a single
  // message once both are there: "runtime.test" from the same-site frame and "frames.test" from
  // the other. If a frame fails to load or to report, no message comes and Open times out.
  if (request.uri == kTop) {
    return Html(
        "<script>window.__order.push('page');"
        "const seen = {top: window.__order.slice(), frames: {}};"
        "window.addEventListener('message', (e) => {"
        "  seen.frames[e.data.name] = e.data.order;"
        "  if (Object.keys(seen.frames).length === 2) chrome.webview.postMessage(seen); });"
        "</script><iframe src='/frame.html'></iframe>"
        "<iframe src='https://frames.test/frame.html'></iframe>");
  }
  // Both hosts get the same document, and location.host tells the reports apart. Creating the
  // array when it is missing lets a frame that got no scripts still report ["page"], so the test
  // fails on the comparison and not on a timeout.
  if (request.uri.ends_with("/frame.html")) {
    return Html(
        "<script>(window.__order = window.__order || []).push('page');"
        "chrome.webview.postMessage('from a frame');"
        "parent.postMessage({name: location.host, order: window.__order.slice()}, '*');</script>");
  }
  return {404, "", "", false};
}

// Gives each test the shared runtime with its two handlers reset. The recorded vectors are not
// reset, so tests compare with an earlier size or clear the vector they need.
class ChromiumRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = &Runtime::Get();
    // Stops each test right here if the start failed or the closing test has already released the
    // web view.
    ASSERT_TRUE(runtime_->webView);
    runtime_->serve = ServePages;
    runtime_->cancelNavigation = [](const std::string&) { return false; };
  }
  Runtime* runtime_ = nullptr;
};

TEST_F(ChromiumRuntimeTest, ScriptsRunInEveryDocumentFramesIncludedBeforeThePagesOwnInOrder) {
  const std::optional<Json> seen = runtime_->Open(kTop);
  ASSERT_TRUE(seen.has_value());
  const Json order = {"first", "second", "page"};
  EXPECT_EQ((*seen)["top"], order);
  EXPECT_EQ((*seen)["frames"]["runtime.test"], order) << "same-site frame";
  EXPECT_EQ((*seen)["frames"]["frames.test"], order) << "cross-site frame";
  // Only the top document raises the web view's event, with its own address; an object
  // is no string.
  ASSERT_FALSE(runtime_->messages.empty());
  // Covers every message since the suite began. The text each frame posts would appear here under
  // the frame's address if it reached the web view's event.
  for (const auto& [source, json] : runtime_->messages) EXPECT_EQ(source, kTop) << json;
  // Holds only while no earlier test has posted a string, since this vector is never cleared; this
  // test therefore has to stay ahead of those that do.
  EXPECT_EQ(runtime_->stringMessages, std::vector<std::string>{});
  // The result is the value of the last expression. The message takes its own way and may arrive
  // later, hence the wait.
  EXPECT_EQ(runtime_->Execute("chrome.webview.postMessage('text'); 1"), "1");
  ASSERT_TRUE(PumpUntil([&] { return !runtime_->stringMessages.empty(); }));
  EXPECT_EQ(runtime_->stringMessages, std::vector<std::string>{"text"});
  EXPECT_EQ(runtime_->messages.back().second, "\"text\"");
}

TEST_F(ChromiumRuntimeTest, RequestsAreHandedOverAsThePageMadeThemAndAnswersPassThroughCors) {
  ASSERT_TRUE(runtime_->Open(kTop).has_value());
  // Replaced after the page has loaded, because opening it needs the pages of ServePages.
  runtime_->serve = [](const SeenRequest& request) {
    const std::string cors = "Access-Control-Allow-Origin: https://runtime.test";
    // The JSON content type and the x-lesson header make the browser ask permission first. Without
    // this answer the POST would never be sent.
    if (request.method == "OPTIONS") {
      return Answer{204, cors + "\r\nAccess-Control-Allow-Headers: *", "", false};
    }
    if (request.uri.ends_with("/echo"))
      return Answer{200, cors, "echo:" + request.body.value_or("-"), false};
    // The request does reach the host, but without the header the browser keeps the answer from
    // the page, so the fetch fails.
    return Answer{200, "Content-Type: text/plain", "no cors", false};  // no access-control header
  };
  // Taken after the page and its frames have loaded, so the comparison below sees the script's
  // requests alone.
  const std::size_t before = runtime_->requests.size();
  const std::string script =
      "(async () => {"
      "  const text = (r) => r.text();"
      "  const failed = () => 'failed';"
      "  const echo = await fetch('https://api.test/echo', {method: 'POST', body: '{\"a\":1}',"
      "      headers: {'content-type': 'application/json', 'x-lesson': '7'}}).then(text, failed);"
      "  const plain = await fetch('https://api.test/plain').then(text, failed);"
      "  chrome.webview.postMessage([echo, plain]);"
      "})(); 0";
  const std::size_t messages = runtime_->messages.size();
  // The script ends in a plain 0, so the call returns at once without the async function's
  // promise; the outcome comes as a message.
  EXPECT_EQ(runtime_->Execute(script), "0");
  ASSERT_TRUE(PumpUntil([&] { return runtime_->messages.size() > messages; }));
  EXPECT_EQ(runtime_->messages.back().second, "[\"echo:{\\\"a\\\":1}\",\"failed\"]");

  std::vector<std::string> seen;
  for (std::size_t i = before; i < runtime_->requests.size(); ++i) {
    seen.push_back(runtime_->requests[i].method + " " + runtime_->requests[i].uri);
  }
  // The order is certain because the script awaits the first fetch before it starts the second.
  // The plain GET needs no question beforehand, so it appears once.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"OPTIONS https://api.test/echo", "POST https://api.test/echo",
                                      "GET https://api.test/plain"}));
  const SeenRequest* post = nullptr;
  for (const SeenRequest& request : runtime_->requests) {
    // Points into the vector, which is fine because nothing below pumps messages and so nothing
    // can be added to it.
    if (request.method == "POST") post = &request;
  }
  ASSERT_NE(post, nullptr);
  EXPECT_EQ(post->body, "{\"a\":1}");
  EXPECT_EQ(post->headers.count("content-length"), 0u) << "the network stack adds it later";
  // at() throws if the header is missing, which fails the test.
  EXPECT_EQ(post->headers.at("origin"), "https://runtime.test");
  EXPECT_EQ(post->headers.at("x-lesson"), "7");
  EXPECT_EQ(post->headers.at("content-type"), "application/json");
  // Chromium's interception can't tell a fetch from an XMLHttpRequest.
  EXPECT_TRUE(post->context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH ||
              post->context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST)
      << post->context;
}

TEST_F(ChromiumRuntimeTest, ADeferralCompletedWithoutAResponseIsABrokenRuleAndTheRequestFails) {
  ASSERT_TRUE(runtime_->Open(kTop).has_value());
  runtime_->serve = [](const SeenRequest&) { return Answer{0, "", "", true}; };
  const std::size_t messages = runtime_->messages.size();
  // The page turns both outcomes into a message, so a request that wrongly succeeded shows up as
  // "answered" and not as a timeout.
  runtime_->Execute(
      "fetch('/unanswered').then(() => 'answered', () => 'failed')"
      "  .then((outcome) => chrome.webview.postMessage(outcome)); 0");
  ASSERT_TRUE(PumpUntil([&] { return runtime_->messages.size() > messages; }));
  EXPECT_EQ(runtime_->messages.back().second, "\"failed\"");
  // Read after the page has reported the failure, by which time the runtime has to have logged the
  // broken rule.
  const std::string log = ReadFileText(runtime_->log);
  EXPECT_NE(log.find("\"violation\":\"a deferral completed without a response would send the "
                     "request on to the network\""),
            std::string::npos);
}

TEST_F(ChromiumRuntimeTest, ExecuteScriptAnswersWithTheResultAsJson) {
  ASSERT_TRUE(runtime_->Open(kTop).has_value());
  // A script that throws and one whose result JSON can't carry both give null, and the call itself
  // still succeeds. So null doesn't tell a caller why there is no value.
  const std::pair<const char*, const char*> cases[] = {
      {"1 + 1", "2"},
      {"({lesson: [7, 'x'], done: true})", R"({"done":true,"lesson":[7,"x"]})"},
      {"'text'", "\"text\""},
      {"undefined", "null"},
      {"throw new Error('no')", "null"},
      {"location.href", "\"https://runtime.test/\""},
      // A value JSON can't carry, and script dialogs, which a user dismisses.
      {"const o = {}; o.o = o; o", "null"},
      {"alert('a lesson'); confirm('leave?')", "false"},
  };
  for (const auto& [script, expected] : cases) {
    // Both sides are compared as parsed JSON, so spacing and the order of keys don't matter. The
    // timeout text doesn't parse and so equals none of the expected values.
    const Json result = Json::parse(runtime_->Execute(script), nullptr, false);
    EXPECT_EQ(result, Json::parse(expected)) << script;
    EXPECT_EQ(runtime_->executed, S_OK) << script;
  }
}

TEST_F(ChromiumRuntimeTest, WorkersRequestsReachTheHost) {
  ASSERT_TRUE(runtime_->Open(kTop).has_value());
  // The workers call another origin, so the answer needs the header for their fetch to be able to
  // read it.
  runtime_->serve = [](const SeenRequest&) {
    return Answer{200, "Access-Control-Allow-Origin: *", "from the host", false};
  };
  // This text is put inside a double-quoted string of the outer script, so it may contain single
  // quotes only and no line break.
  const char* fetchInWorker =
      "const fetched = fetch('https://api.test/from-worker')"
      "    .then((r) => r.text(), () => 'failed');";
  // Each worker fetches by itself and passes the text to the page, which forwards it to the host.
  // The shared one starts its fetch at once and answers through the port when the page connects,
  // whether the fetch has finished by then or not.
  const std::pair<const char*, std::string> cases[] = {
      {"dedicated", std::string("const worker = new Worker(URL.createObjectURL(new Blob([\"") +
                        fetchInWorker + " fetched.then((text) => postMessage(text));\"])));" +
                        "worker.onmessage = (e) => chrome.webview.postMessage(e.data); 0"},
      {"shared", std::string("const shared = new SharedWorker(URL.createObjectURL(new Blob([\"") +
                     fetchInWorker +
                     " onconnect = (e) => fetched.then((text) => e.ports[0].postMessage(text));"
                     "\"])));" +
                     "shared.port.onmessage = (e) => chrome.webview.postMessage(e.data); 0"},
  };
  for (const auto& [kind, script] : cases) {
    const std::size_t messages = runtime_->messages.size();
    runtime_->Execute(script);
    // The cases run one after the other, each waiting for its own message, so the last message
    // belongs to this kind of worker.
    ASSERT_TRUE(PumpUntil([&] { return runtime_->messages.size() > messages; })) << kind;
    EXPECT_EQ(runtime_->messages.back().second, "\"from the host\"") << kind;
  }
}

TEST_F(ChromiumRuntimeTest, ACancelledNavigationKeepsThePage) {
  // One the browser sends a request for, and one it makes itself (no request to hold).
  const std::pair<const char*, const char*> cases[] = {
      {"location.href = '/elsewhere'", "https://runtime.test/elsewhere"},
      {"location.href = URL.createObjectURL(new Blob(['x'], {type: 'text/html'}))",
       "blob:https://runtime.test/"},
  };
  for (const auto& [script, target] : cases) {
    // In the second round the first round's rule is still in force, but its prefix doesn't match
    // the top page, so opening that goes through.
    ASSERT_TRUE(runtime_->Open(kTop).has_value());
    const std::string prefix = target;
    // A prefix, because a blob address ends in an identifier that is new each time.
    runtime_->cancelNavigation = [prefix](const std::string& uri) {
      return uri.starts_with(prefix);
    };
    const std::size_t requests = runtime_->requests.size();
    // Drops the entry that opening the page has just added, so the count below is of the script's
    // navigation alone.
    runtime_->navigations.clear();
    runtime_->Execute(std::string(script) + "; 0");
    ASSERT_TRUE(PumpUntil([&] { return !runtime_->navigations.empty(); })) << target;
    // Exactly one: the hold must not ask the host again after the cancel.
    EXPECT_EQ(runtime_->navigations.size(), 1u) << target;
    EXPECT_TRUE(runtime_->navigations[0].starts_with(prefix)) << runtime_->navigations[0];
    EXPECT_EQ(runtime_->requests.size(), requests) << "a cancelled navigation sends nothing";
    // Given time to go wrong: a script's round trip after the cancel.
    runtime_->Execute("0");
    EXPECT_EQ(runtime_->Execute("location.href"), "\"https://runtime.test/\"") << target;
  }
}

// The hold of a navigation without a request stops the page's script in the runtime's
// debugger: a navigation the host lets go is asked about once and goes on, and the page's
// own `debugger` statement stops nothing.
TEST_F(ChromiumRuntimeTest, AHeldNavigationTheHostLetsGoGoesOn) {
  // If the page's own debugger statement stopped it, the message after it would never be posted
  // and Open would return nothing.
  runtime_->serve = [](const SeenRequest&) {
    return Html("<script>debugger; chrome.webview.postMessage('went on')</script>");
  };
  const std::optional<Json> opened = runtime_->Open(kTop);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, "went on");
  runtime_->navigations.clear();
  runtime_->Execute("location.href = URL.createObjectURL(new Blob(['x'], {type: 'text/html'})); 0");
  // The blob document posts no message, so its arrival is seen by asking the page for its
  // protocol. Execute pumps messages inside this condition, which PumpUntil allows.
  ASSERT_TRUE(PumpUntil([&] { return runtime_->Execute("location.protocol") == "\"blob:\""; }));
  ASSERT_EQ(runtime_->navigations.size(), 1u);
  EXPECT_TRUE(runtime_->navigations[0].starts_with("blob:https://runtime.test/"));
}

TEST_F(ChromiumRuntimeTest, EachStepOfARedirectIsANavigationStarting) {
  ASSERT_TRUE(runtime_->Open(kTop).has_value());
  runtime_->serve = [](const SeenRequest& request) {
    // The browser follows the redirect with a request of its own, which comes back to this
    // function and gets the page below. That page posts its path, so "/arrived" shows that the
    // second step loaded.
    if (request.uri.ends_with("/moved")) return Answer{302, "Location: /arrived", "", false};
    return Html("<script>chrome.webview.postMessage(location.pathname)</script>");
  };
  // Drops the top page's entry, so the list below holds the two steps of the redirect and nothing
  // else.
  runtime_->navigations.clear();
  const std::optional<Json> arrived = runtime_->Open("https://runtime.test/moved");
  ASSERT_TRUE(arrived.has_value());
  EXPECT_EQ(*arrived, "/arrived");
  EXPECT_EQ(runtime_->navigations,
            (std::vector<std::string>{"https://runtime.test/moved",
                                      "https://runtime.test/arrived (redirected)"}));
}

TEST_F(ChromiumRuntimeTest, ANavigationAServiceWorkerServesIsANavigationStarting) {
  runtime_->serve = [](const SeenRequest& request) {
    // skipWaiting and clients.claim let the new worker take over the page that is already open,
    // without a reload. It answers navigations alone and leaves other requests to the host.
    if (request.uri.ends_with("/sw.js")) {
      return Answer{200, "Content-Type: text/javascript",
                    "self.addEventListener('install', () => self.skipWaiting());"
                    "self.addEventListener('activate', (e) => e.waitUntil(self.clients.claim()));"
                    "self.addEventListener('fetch', (e) => {"
                    "  if (e.request.mode !== 'navigate') return;"
                    "  e.respondWith(new Response('<script>chrome.webview.postMessage("
                    "location.pathname)</script>', {headers: {'Content-Type': 'text/html'}}));"
                    "});",
                    false};
    }
    // The page posts once it is controlled, right away if a worker already holds it and otherwise
    // on the change. Navigating before that would reach the host and not the worker.
    return Html(
        "<script>navigator.serviceWorker.register('/sw.js');"
        "navigator.serviceWorker.ready.then(() => {"
        "  if (navigator.serviceWorker.controller) return chrome.webview.postMessage('controlled');"
        "  navigator.serviceWorker.addEventListener('controllerchange',"
        "      () => chrome.webview.postMessage('controlled'), {once: true}); });</script>");
  };
  const std::optional<Json> controlled = runtime_->Open("https://runtime.test/with-worker");
  ASSERT_TRUE(controlled.has_value());
  EXPECT_EQ(*controlled, "controlled");
  runtime_->navigations.clear();
  const std::size_t messages = runtime_->messages.size();
  runtime_->Execute("location.href = '/served'; 0");
  ASSERT_TRUE(PumpUntil([&] { return runtime_->messages.size() > messages; }));
  // The host's page would have posted "controlled" for this address, so the path can come only
  // from the worker's response.
  EXPECT_EQ(runtime_->messages.back().second, "\"/served\"") << "served by the worker";
  EXPECT_EQ(runtime_->navigations, std::vector<std::string>{"https://runtime.test/served"});
  // Later tests open pages on the same origin in the same profile, and a worker left registered
  // would answer their navigations in place of `serve`.
  runtime_->Execute(
      "navigator.serviceWorker.getRegistrations().then((all) => "
      "all.forEach((r) => r.unregister())); 0");
}

TEST_F(ChromiumRuntimeTest, NewWindowRequestsGoToTheHostAndCloseFollowsChromiumsRule) {
  ASSERT_TRUE(runtime_->Open(kTop).has_value());
  runtime_->newWindows.clear();
  runtime_->Execute("window.open('https://runtime.test/popup'); 0");
  ASSERT_TRUE(PumpUntil([&] { return !runtime_->newWindows.empty(); }));
  EXPECT_EQ(runtime_->newWindows, std::vector<std::string>{"https://runtime.test/popup"});
  // This web view's history is long by now: script may not close it, and the host hears
  // nothing (a page whose history holds one entry is the browser suite's).
  const int closes = runtime_->closeRequests;
  // The returned value confirms what the check rests on: with more than two entries in the
  // history, script may not close the page.
  EXPECT_EQ(runtime_->Execute("window.close(); history.length > 2"), "true");
  // A second round trip gives a close event the time to arrive before the count is compared.
  EXPECT_EQ(runtime_->Execute("0"), "0");
  EXPECT_EQ(runtime_->closeRequests, closes);
  // Handled, the popup is no window of the browser's; the page itself stays.
  const unsigned short port = runtime_->DevToolsPort();
  ASSERT_NE(port, 0);
  // An answer that is missing or no list counts as no pages, so the poll below tries again.
  const auto pages = [port] {
    std::vector<std::string> urls;
    const Json list = Json::parse(DevToolsGet(port, "/json/list"), nullptr, false);
    if (!list.is_array()) return urls;
    for (const Json& target : list) {
      if (target.value("type", "") == "page") urls.push_back(target.value("url", ""));
    }
    return urls;
  };
  // Polled, because the browser's list may lag behind the refused popup; the exact address is
  // compared once a single page is left.
  EXPECT_TRUE(PumpUntil([&] { return pages().size() == 1; }, 5000));
  EXPECT_EQ(pages(), std::vector<std::string>{kTop});
}

TEST_F(ChromiumRuntimeTest, SettingsChromiumCantHonourAreKeptInThePage) {
  ASSERT_TRUE(runtime_->Open(kTop).has_value());
  // Whether the page's default action of each input is prevented.
  const std::pair<const char*, const char*> cases[] = {
      {"new KeyboardEvent('keydown', {key: '+', ctrlKey: true, cancelable: true})", "true"},
      {"new KeyboardEvent('keydown', {key: 'F12', cancelable: true})", "true"},
      {"new KeyboardEvent('keydown', {key: 'I', ctrlKey: true, shiftKey: true, cancelable: true})",
       "true"},
      {"new WheelEvent('wheel', {deltaY: 1, ctrlKey: true, cancelable: true})", "true"},
      {"new MouseEvent('contextmenu', {cancelable: true})", "true"},
      {"new KeyboardEvent('keydown', {key: 'a', cancelable: true})", "false"},
      {"new KeyboardEvent('keydown', {key: 'r', ctrlKey: true, cancelable: true})", "false"},
  };
  for (const auto& [event, prevented] : cases) {
    // The function wrapper keeps `e` local, so the next case can declare it again in the same
    // page.
    EXPECT_EQ(
        runtime_->Execute(std::string("(() => { const e = ") + event +
                          "; document.body.dispatchEvent(e); return e.defaultPrevented; })()"),
        prevented)
        << event;
  }
}

// Last (tests run in the order written): it ends the suite's page and browser.
TEST_F(ChromiumRuntimeTest, CloseEndsThePageAndTheLastEnvironmentEndsTheBrowser) {
  ASSERT_TRUE(runtime_->Open(kTop).has_value());
  // Read while the browser is running and kept, since the checks below use it after the page and
  // the browser are gone.
  const unsigned short port = runtime_->DevToolsPort();
  ASSERT_NE(port, 0);
  // Shows that the page is listed to begin with; otherwise its absence later would prove nothing.
  ASSERT_NE(DevToolsGet(port, "/json/list").find("runtime.test"), std::string::npos);
  EXPECT_EQ(runtime_->controller->Close(), S_OK);
  EXPECT_TRUE(PumpUntil(
      [&] { return DevToolsGet(port, "/json/list").find("runtime.test") == std::string::npos; },
      5000));
  // Drops the suite's references, the environment last, since releasing it is what lets the
  // browser end. From here on SetUp finds no web view, so a test added after this one would fail.
  runtime_->webView.Reset();
  runtime_->controller.Reset();
  runtime_->environment.Reset();
  // An empty answer means the port no longer responds. The browser takes a while to shut down,
  // hence the longer limit.
  EXPECT_TRUE(PumpUntil([&] { return DevToolsGet(port, "/json/version").empty(); }, 10000))
      << "the browser still answers";
}

}  // namespace
}  // namespace valdenne::host::win32::webview2

int main(int argc, char** argv) {
  // WebView2 needs a single-threaded apartment whose thread runs a message loop, and delivers its
  // callbacks there; PumpUntil is that loop.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  WSADATA data;
  // Needed before DevToolsGet opens its first socket.
  WSAStartup(MAKEWORD(2, 2), &data);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
