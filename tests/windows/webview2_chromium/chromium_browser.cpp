#include "chromium_browser.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "host/chromium/command_line.h"
#include "host/chromium/devtools_framing.h"
#include "standin_objects.h"

namespace valdenne::tests::chromium {
namespace {

using standin::Utf8;
using standin::Wide;

constexpr DWORD kStartTimeoutMs = 30000;
constexpr DWORD kCloseTimeoutMs = 5000;
constexpr wchar_t kDefaultChromium[] = L"/usr/lib/chromium/chromium";

Browser* current = nullptr;

std::wstring Variable(const wchar_t* name) {
  wchar_t value[4096];
  const DWORD length = GetEnvironmentVariableW(name, value, 4096);
  if (length == 0 || length >= 4096) return {};
  return std::wstring(value, length);
}

// A Unix path as Windows programs see it (Z: is the Unix root).
std::wstring WindowsPathOf(const std::wstring& unixPath) {
  std::wstring path = L"Z:" + unixPath;
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

// Wine's own translation of a Windows path to the Unix one the browser needs.
std::string UnixPathOf(const std::wstring& windowsPath) {
  using ToUnix = char*(CDECL*)(LPCWSTR);
  const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (toUnix == nullptr) return {};
  char* unix = toUnix(windowsPath.c_str());
  if (unix == nullptr) return {};
  std::string path = unix;
  HeapFree(GetProcessHeap(), 0, unix);
  return path;
}

bool MakeFolders(const std::wstring& path) {
  for (std::size_t at = path.find(L'\\', 3);; at = path.find(L'\\', at + 1)) {
    const std::wstring part = path.substr(0, at);
    if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return false;
    }
    if (at == std::wstring::npos) return true;
  }
}

std::string ReadSmallFile(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string text;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
    text.append(buffer, read);
  CloseHandle(file);
  return text;
}

// This process as Unix sees it: Wine opens /proc/self in the process itself.
std::string ProcSelfField(const char* statusField) {
  const std::string status = ReadSmallFile(L"Z:\\proc\\self\\status");
  const std::string key = std::string("\n") + statusField + ":";
  const std::size_t at = status.find(key);
  if (at == std::string::npos) return {};
  std::size_t start = status.find_first_not_of(" \t", at + key.size());
  std::size_t end = status.find_first_of(" \t\n", start);
  return start == std::string::npos ? std::string() : status.substr(start, end - start);
}

// Quoted for the Windows command line, which Wine splits back into the Unix argv.
std::wstring Quote(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"')
      quoted.append(backslashes * 2 + 1, L'\\');
    else
      quoted.append(backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

// Runs the browser under a small watchdog: when this program's process ends without
// closing it (a crash, a fail-fast), the watchdog ends the browser, so that nothing is
// left running. Wine starts Unix programs detached, with no handle to wait on. The browser
// leads a process group of its own, with a temporary folder of its own (a killed Chromium
// leaves its files there); once it has ended, the watchdog writes its exit status, waits
// for the group's helpers (ending those still there after 1 s; a zombie that nobody has
// reaped yet counts as gone), removes the folder and then marks the group gone: files in
// the profile that the runtime reads.
constexpr wchar_t kWatchdog[] =
    L"owner=$1; shift; log=$1; shift; marks=$1; shift; "
    L"own=$(mktemp -d \"${TMPDIR:-/tmp}/wv2.XXXXXX\") || own=${TMPDIR:-/tmp}; "
    L"TMPDIR=$own setsid \"$@\" >>\"$log\" 2>&1 & browser=$!; echo $browser >\"$marks.pid\"; "
    L"trap 'kill $browser 2>/dev/null' TERM INT HUP; "
    L"while kill -0 $owner 2>/dev/null && kill -0 $browser 2>/dev/null; do sleep 0.2; done; "
    L"kill $browser 2>/dev/null; wait $browser; echo $? >\"$marks.exit\"; n=0; "
    L"while ps -o stat= -s $browser 2>/dev/null | grep -qv '^ *Z'; do n=$((n+1)); "
    L"[ $n -gt 10 ] && kill -9 -$browser 2>/dev/null; sleep 0.1; done; "
    L"[ \"$own\" = \"${TMPDIR:-/tmp}\" ] || rm -rf \"$own\"; : >\"$marks.gone\"";

// The watchdog's files, beside the browser's own in the profile.
constexpr wchar_t kMarks[] = L"\\RuntimeBrowser";

// How long the runtime waits for the watchdog's word after a death.
constexpr DWORD kExitStatusTimeoutMs = 5000;
constexpr UINT kGpuWatchMs = 1000;
constexpr DWORD kGoneTimeoutMs = 10000;

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Polls for `path` for at most `timeoutMs`; a death is rare and short.
bool WaitForFile(const std::wstring& path, DWORD timeoutMs) {
  const DWORD deadline = GetTickCount() + timeoutMs;
  while (!Exists(path)) {
    if (static_cast<LONG>(GetTickCount() - deadline) >= 0) return false;
    Sleep(20);
  }
  return true;
}

}  // namespace

void Say(const std::string& text) {
  std::fprintf(stderr, "webview2-chromium: %s\n", text.c_str());
  std::fflush(stderr);
}

void ReportBrokenRule(const std::string& what, standin::Json details) {
  std::fprintf(stderr, "%s%s %s\n", kBrokenRule, what.c_str(),
               details.dump(-1, ' ', false, standin::Json::error_handler_t::replace).c_str());
  std::fflush(stderr);
  standin::LogViolation(what, std::move(details));
}

Browser* Browser::Current() { return current != nullptr && !current->closed_ ? current : nullptr; }

void Browser::Start(const standin::BrowserStart& start, std::function<void(HRESULT)> started) {
  if (Current() != nullptr) {
    started(S_OK);
    return;
  }
  // A new browser on the profile only once the dead one and its helpers are gone.
  if (current != nullptr && current->died_) current->WaitUntilGone();
  const auto fail = [&started](const std::string& why, HRESULT hr) {
    Say("the browser did not start: " + why);
    started(hr);
  };

  std::wstring chromium = Variable(L"VALDENNE_WEBVIEW2_CHROMIUM");
  if (chromium.empty()) chromium = kDefaultChromium;
  if (GetFileAttributesW(WindowsPathOf(chromium).c_str()) == INVALID_FILE_ATTRIBUTES) {
    return fail("no Chromium at " + Utf8(chromium) + " (set VALDENNE_WEBVIEW2_CHROMIUM)",
                HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  }

  // As a real runtime: the profile is the user-data folder's EBWebView subfolder; without
  // a folder, one beside the program named after it.
  std::wstring userData = start.userDataFolder;
  if (userData.empty()) {
    wchar_t program[MAX_PATH];
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    userData = std::wstring(program) + L".WebView2";
  }
  while (!userData.empty() && (userData.back() == L'\\' || userData.back() == L'/')) {
    userData.pop_back();
  }
  const std::wstring profile = userData + L"\\EBWebView";
  if (!MakeFolders(profile)) {
    return fail("the profile folder " + Utf8(profile) + " could not be made",
                HRESULT_FROM_WIN32(GetLastError()));
  }
  const std::string unixProfile = UnixPathOf(profile);
  if (unixProfile.empty()) {
    return fail("the profile folder " + Utf8(profile) + " has no Unix path", E_FAIL);
  }
  const std::wstring portFile = profile + L"\\DevToolsActivePort";
  DeleteFileW(portFile.c_str());
  const std::wstring marks = profile + kMarks;
  for (const wchar_t* suffix : {L".pid", L".exit", L".gone"}) {
    DeleteFileW((marks + suffix).c_str());
  }

  std::vector<std::string> arguments = {
      "--remote-debugging-port=0",
      "--user-data-dir=" + unixProfile,
      "--no-first-run",
      "--no-default-browser-check",
      // The runtime talks to no update, sync or component service of its own.
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-quic",
      // As WebView2, which blocks no popup: every window.open reaches NewWindowRequested.
      "--disable-popup-blocking",
      // Hides the warning bar about the switches that tests and developers pass.
      "--test-type",
  };
  const bool headless = Variable(L"VALDENNE_WEBVIEW2_HEADLESS") != L"0";
  if (headless) arguments.push_back("--headless");
  if (!start.language.empty()) {
    arguments.push_back("--lang=" + Utf8(start.language));
    arguments.push_back("--accept-lang=" + Utf8(start.language));
  }
  // Chromium refuses to start as root with its sandbox on.
  const std::string uid = ProcSelfField("Uid");
  if (uid == "0") arguments.push_back("--no-sandbox");
  for (std::string& argument : host::chromium::SplitCommandLine(Utf8(start.browserArguments))) {
    arguments.push_back(std::move(argument));
  }
  // A real runtime appends this variable itself, whatever the loader did.
  const std::wstring extra = Variable(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS");
  for (std::string& argument : host::chromium::SplitCommandLine(Utf8(extra))) {
    arguments.push_back(std::move(argument));
  }
  arguments = host::chromium::MergeListSwitches(arguments);
  bool shellHostsUnresolvable = false;
  for (const std::string& argument : arguments) {
    std::string rules;
    if (host::chromium::SwitchValue(argument, "host-resolver-rules", &rules)) {
      shellHostsUnresolvable = rules.find("MAP ipc.localhost ~NOTFOUND") != std::string::npos &&
                               rules.find("MAP truss.localhost ~NOTFOUND") != std::string::npos;
    }
  }
  // Shown, the first page is an app window: no tabs, no address bar, as a web view.
  arguments.push_back(headless ? "about:blank" : "--app=data:text/html,");

  std::wstring log = Variable(L"VALDENNE_WEBVIEW2_CHROMIUM_LOG");
  std::string unixLog = log.empty() ? unixProfile + "/chromium.log" : Utf8(log);
  std::wstring commandLine;
  const std::string owner = ProcSelfField("Pid");
  if (!owner.empty()) {
    commandLine = Quote(L"/bin/sh") + L" -c " + Quote(kWatchdog) + L" sh " + Wide(owner) + L" " +
                  Quote(Wide(unixLog)) + L" " + Quote(Wide(UnixPathOf(marks))) + L" ";
  } else {
    Say("this process's Unix id is unknown: the browser runs without its watchdog");
  }
  commandLine += Quote(chromium);
  for (const std::string& argument : arguments) commandLine += L" " + Quote(Wide(argument));
  const std::wstring image = owner.empty() ? WindowsPathOf(chromium) : L"Z:\\bin\\sh";

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring mutableLine = commandLine;
  if (!CreateProcessW(image.c_str(), mutableLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return fail("CreateProcessW failed (" + std::to_string(GetLastError()) + ")",
                HRESULT_FROM_WIN32(GetLastError()));
  }
  // A Unix process has no Windows handles (Wine gives none).
  if (process.hProcess != nullptr) CloseHandle(process.hProcess);
  if (process.hThread != nullptr) CloseHandle(process.hThread);
  standin::Log(
      {{"event", "browser-started"}, {"commandLine", Utf8(commandLine)}, {"profile", unixProfile}});

  auto* browser = new Browser();
  browser->ownerThread_ = GetCurrentThreadId();
  browser->profileFolder_ = profile;
  browser->shellHostsUnresolvable_ = shellHostsUnresolvable;
  current = browser;
  // The endpoint is known once the browser has written its port file.
  std::thread([browser, portFile, headless, started = std::move(started)]() mutable {
    const DWORD deadline = GetTickCount() + kStartTimeoutMs;
    std::string text;
    while ((text = ReadSmallFile(portFile)).find('\n') == std::string::npos &&
           GetTickCount() < deadline) {
      Sleep(50);
    }
    std::string error;
    const std::size_t newline = text.find('\n');
    bool connected = false;
    if (newline == std::string::npos) {
      error = "no DevToolsActivePort within 30 s (see the browser's chromium.log)";
    } else {
      const unsigned long port = std::strtoul(text.substr(0, newline).c_str(), nullptr, 10);
      std::string path = text.substr(newline + 1);
      while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
      connected = browser->socket_.Connect(static_cast<unsigned short>(port), path, error);
    }
    if (!connected) {
      standin::PostFromAnyThread([browser, error, started = std::move(started)] {
        browser->closed_ = true;
        Say("the browser did not start: " + error);
        started(E_FAIL);
      });
      return;
    }
    browser->readerEnded_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    standin::PostFromAnyThread([browser, headless, started = std::move(started)]() mutable {
      browser->reader_ = std::thread([browser] { browser->ReaderLoop(); });
      browser->Send("Target.setDiscoverTargets", {{"discover", true}});
      browser->WatchGpuProcess();
      browser->FindInitialTargets(headless ? 0 : 30, std::move(started));
    });
  }).detach();
}

void Browser::FindInitialTargets(int triesLeft, std::function<void(HRESULT)> started) {
  Send("Target.getTargets", DevToolsJson::object(), {},
       [this, triesLeft, started = std::move(started)](const DevToolsJson& result,
                                                       const DevToolsJson* error) mutable {
         if (error != nullptr) return started(E_FAIL);
         for (const DevToolsJson& info : result.value("targetInfos", DevToolsJson::array())) {
           if (info.value("type", "") == "page")
             initialTargets_.push_back(info.value("targetId", ""));
         }
         // A shown browser makes its app window a moment after it listens.
         if (initialTargets_.empty() && triesLeft > 0) {
           standin::PostTimer(
               [this, triesLeft, started = std::move(started)]() mutable {
                 FindInitialTargets(triesLeft - 1, std::move(started));
               },
               100);
           return;
         }
         started(S_OK);
       });
}

void Browser::ReaderLoop() {
  std::string message;
  while (socket_.Receive(message)) {
    standin::PostFromAnyThread([this, text = std::move(message)] { Dispatch(text); });
    message = std::string();
  }
  SetEvent(readerEnded_);
  standin::PostFromAnyThread([this] {
    if (!closed_) {
      Say("the browser's connection ended");
      died_ = true;
      ReportDeath();
    }
    closed_ = true;
    // Whoever waits for an answer hears of the end.
    std::map<long long, Reply> replies = std::move(replies_);
    const DevToolsJson gone = {{"message", "the browser's connection ended"}};
    for (auto& [id, reply] : replies) {
      if (reply) reply(DevToolsJson(), &gone);
    }
  });
}

void Browser::ReportDeath() {
  const std::wstring marks = profileFolder_ + kMarks;
  const int browser = standin::Environment::BrowserDied();
  std::thread([this, marks, browser] {
    int status = -1;
    if (WaitForFile(marks + L".exit", kExitStatusTimeoutMs)) {
      status = std::atoi(ReadSmallFile(marks + L".exit").c_str());
    }
    const UINT32 pid =
        static_cast<UINT32>(std::strtoul(ReadSmallFile(marks + L".pid").c_str(), nullptr, 10));
    standin::PostFromAnyThread([this, status] {
      standin::Log({{"event", "browser-died"}, {"exitStatus", status}});
      TellClients([status](BrowserClient& client) { client.OnBrowserGone(status); });
    });
    const bool gone = WaitForFile(marks + L".gone", kGoneTimeoutMs);
    standin::PostFromAnyThread([gone, pid, browser] {
      if (!gone) Say("the dead browser's helpers did not go within 10 s");
      standin::Environment::RaiseBrowserProcessExited(
          browser, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED, pid);
    });
  }).detach();
}

void Browser::WatchGpuProcess() {
  Send("SystemInfo.getProcessInfo", DevToolsJson::object(), {},
       [this](const DevToolsJson& result, const DevToolsJson* error) {
         // A browser that can't tell, or is gone, is not watched.
         if (error != nullptr || closed_) return;
         std::set<long long> gpu;
         for (const DevToolsJson& info : result.value("processInfo", DevToolsJson::array())) {
           if (info.value("type", "") == "GPU") gpu.insert(info.value("id", 0LL));
         }
         for (long long pid : gpuProcesses_) {
           if (!gpu.contains(pid)) {
             TellClients([](BrowserClient& client) { client.OnGpuProcessGone(); });
           }
         }
         gpuProcesses_ = std::move(gpu);
         standin::PostTimer([this] { WatchGpuProcess(); }, kGpuWatchMs);
       });
}

void Browser::TellClients(const std::function<void(BrowserClient&)>& tell) {
  const std::vector<BrowserClient*> clients = clients_;
  for (BrowserClient* client : clients) {
    if (std::find(clients_.begin(), clients_.end(), client) != clients_.end()) tell(*client);
  }
}

void Browser::WaitUntilGone() const {
  if (!WaitForFile(profileFolder_ + kMarks + L".gone", kGoneTimeoutMs)) {
    Say("the dead browser's helpers did not go within 10 s; starting a new one anyway");
  }
}

void Browser::Send(const std::string& method, DevToolsJson params, const std::string& sessionId,
                   Reply reply) {
  CheckThread("Send");
  const long long id = nextId_++;
  const DevToolsJson message = host::chromium::Command(id, method, std::move(params), sessionId);
  if (closed_) {
    if (reply) {
      const DevToolsJson gone = {{"message", "the browser is closed"}};
      reply(DevToolsJson(), &gone);
    }
    return;
  }
  if (reply) replies_[id] = std::move(reply);
  std::string text = host::chromium::EncodeMessage(message);
  text.pop_back();  // a WebSocket message carries no terminator
  socket_.SendText(text);
}

void Browser::CheckThread(const char* what) const {
  if (GetCurrentThreadId() != ownerThread_) {
    ReportBrokenRule("the browser's connection used from another thread", {{"call", what}});
  }
}

void Browser::Dispatch(const std::string& text) {
  CheckThread("Dispatch");
  DevToolsJson message = DevToolsJson::parse(text, nullptr, false);
  if (!message.is_object()) return;
  if (message.contains("id")) {
    const auto found = replies_.find(message.value("id", 0LL));
    if (found == replies_.end()) return;
    Reply reply = std::move(found->second);
    replies_.erase(found);
    if (const auto error = message.find("error"); error != message.end()) {
      reply(DevToolsJson(), &*error);
    } else {
      reply(message.value("result", DevToolsJson::object()), nullptr);
    }
    return;
  }
  const std::string method = message.value("method", "");
  const std::string sessionId = message.value("sessionId", "");
  const DevToolsJson& params = message.contains("params") ? message["params"] : DevToolsJson();
  // A client may go while an event is handled: walk a copy.
  const std::vector<BrowserClient*> clients = clients_;
  for (BrowserClient* client : clients) {
    if (std::find(clients_.begin(), clients_.end(), client) == clients_.end()) continue;
    if (client->OnEvent(method, params, sessionId)) return;
  }
  // A request nobody's page claims (a window of the runtime's own, a page after its web
  // view closed) goes on as it would without this runtime.
  if (method == "Fetch.requestPaused") {
    const DevToolsJson request = params.value("request", DevToolsJson::object());
    ContinueUnseen(params.value("requestId", ""), request.value("url", ""));
  }
}

void Browser::ContinueUnseen(const std::string& requestId, const std::string& url) {
  const bool shellHost =
      url.starts_with("http://ipc.localhost/") || url.starts_with("https://ipc.localhost/") ||
      url.starts_with("http://truss.localhost/") || url.starts_with("https://truss.localhost/");
  if (shellHost && !shellHostsUnresolvable_) {
    ReportBrokenRule(
        "a request of the shell's schemes that no web view was shown would reach "
        "a listener on loopback",
        {{"uri", url}});
    Send("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "BlockedByClient"}});
    return;
  }
  Send("Fetch.continueRequest", {{"requestId", requestId}}, {},
       [](const DevToolsJson&, const DevToolsJson*) {});
}

void Browser::AddClient(BrowserClient* client) { clients_.push_back(client); }

void Browser::RemoveClient(BrowserClient* client) {
  clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
}

void Browser::UpdateInterception(std::function<void()> done) {
  DevToolsJson patterns = DevToolsJson::array(
      {{{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}}});
  for (BrowserClient* client : clients_) {
    for (const std::wstring& filter : client->Filters()) {
      // The runtime's `?` is zero or one character, the protocol's exactly one: the
      // browser is asked for a `*` there, and the web view's own match picks the requests
      // its filters name. The protocol's `\` is escaped.
      std::string pattern;
      for (char c : Utf8(filter)) {
        if (c == '\\') pattern += '\\';
        pattern += c == '?' ? '*' : c;
      }
      patterns.push_back({{"urlPattern", pattern}, {"requestStage", "Request"}});
    }
  }
  Send("Fetch.enable", {{"patterns", patterns}}, {},
       [done = std::move(done)](const DevToolsJson&, const DevToolsJson* error) {
         if (error != nullptr) Say("request interception refused: " + error->dump());
         if (done) done();
       });
}

void Browser::Close() {
  if (closed_) return;
  // Only an orderly close makes Chromium write its cookies and storage.
  Send("Browser.close", DevToolsJson::object());
  closed_ = true;
  if (readerEnded_ != nullptr &&
      WaitForSingleObject(readerEnded_, kCloseTimeoutMs) != WAIT_OBJECT_0) {
    Say("the browser did not close within 5 s; its watchdog ends it with this process");
  }
  socket_.Close();
  if (reader_.joinable()) reader_.join();
}

void Browser::Abandon() {
  if (closed_) return;
  closed_ = true;
  // Other threads are gone by now; the socket still sends.
  socket_.SendText(
      host::chromium::Command(nextId_++, "Browser.close", DevToolsJson::object(), {}).dump());
}

}  // namespace valdenne::tests::chromium

namespace valdenne::tests::standin {

void StartBrowser(const BrowserStart& start, std::function<void(HRESULT)> started) {
  chromium::Browser::Start(start, std::move(started));
}

void EnvironmentsGone() {
  if (chromium::Browser* browser = chromium::Browser::Current()) browser->Close();
}

void ProcessEnding() {
  if (chromium::Browser* browser = chromium::Browser::Current()) browser->Abandon();
}

}  // namespace valdenne::tests::standin
