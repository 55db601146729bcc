#pragma once

// The Chromium behind the runtime's environments: started natively from Wine (a Unix
// process, through CreateProcessW), reached over its DevTools WebSocket on loopback, and
// ended with the last environment. One per process; the pages of all web views share it.
//
// Thread rule: everything but the connection's reader thread runs on the thread that
// created the environment; the reader hands each message to that thread's message loop.

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "standin.h"
#include "standin_backend.h"
#include "web_socket.h"

namespace valdenne::tests::chromium {

using DevToolsJson = nlohmann::json;

// Prefix of the stderr line that reports a broken rule of the runtime's contract.
inline constexpr char kBrokenRule[] = "webview2-chromium: broken rule: ";
// Writes the broken rule to stderr and to the stand-in's log.
void ReportBrokenRule(const std::string& what, standin::Json details = standin::Json::object());
// A line for the developer (start-up failures and the like) on stderr.
void Say(const std::string& text);

// One web view's page, as the browser sees it.
class BrowserClient {
 public:
  virtual ~BrowserClient() = default;
  // An event of the connection; true when this client took it.
  virtual bool OnEvent(const std::string& method, const DevToolsJson& params,
                       const std::string& sessionId) = 0;
  // The URL wildcards of its web-resource filters.
  virtual std::vector<std::wstring> Filters() const = 0;
  // The browser's connection ended without a close request: the browser died, with
  // `exitStatus` as its watchdog saw it (-1: unknown).
  virtual void OnBrowserGone(int exitStatus) = 0;
  // The browser's GPU process is gone (Chromium starts another).
  virtual void OnGpuProcessGone() = 0;
};

class Browser {
 public:
  using Reply = std::function<void(const DevToolsJson& result, const DevToolsJson* error)>;

  // The running browser, or null.
  static Browser* Current();
  static void Start(const standin::BrowserStart& start, std::function<void(HRESULT)> started);

  void Send(const std::string& method, DevToolsJson params, const std::string& sessionId = {},
            Reply reply = {});
  void AddClient(BrowserClient* client);
  void RemoveClient(BrowserClient* client);
  // Sends the browser-wide request interception again: every document request (the one way
  // to hold a navigation for NavigationStarting), and what the clients' filters catch.
  // `done` runs once the browser has it.
  void UpdateInterception(std::function<void()> done);
  // A paused request no web view is shown goes on to the network, as from a real runtime.
  // One of the shell's hosts that the browser would resolve (nothing among its arguments
  // makes them unresolvable) would reach a listener on loopback, key and all: recorded as
  // a broken rule, and kept from leaving.
  void ContinueUnseen(const std::string& requestId, const std::string& url);
  // Browser.close, then waits a little for the connection to end.
  void Close();
  // The process is ending: a last Browser.close, no waiting for anything.
  void Abandon();
  bool closed() const { return closed_; }
  const std::wstring& profileFolder() const { return profileFolder_; }
  std::vector<std::string> TakeInitialTargets() { return std::move(initialTargets_); }

 private:
  Browser() = default;
  void Dispatch(const std::string& text);
  // The thread rule above, checked in every build (this is test code): a breach is a
  // broken rule.
  void CheckThread(const char* what) const;
  // The browser's own first pages, asked for again a few times while there is none.
  void FindInitialTargets(int triesLeft, std::function<void(HRESULT)> started);
  void ReaderLoop();
  // After a death: the clients hear of it once the watchdog has the browser's exit status,
  // the environments once the browser's whole process group is gone.
  void ReportDeath();
  // Waits (a little) until the dead browser's process group is gone from the profile.
  void WaitUntilGone() const;
  // Asks for the browser's processes every second; a GPU process that is no longer among
  // them is reported to the clients. Utility processes are left out: some end on their own
  // when idle, and DevTools can't tell that from a death.
  void WatchGpuProcess();
  // Tells every client, also when one goes while another is told.
  void TellClients(const std::function<void(BrowserClient&)>& tell);

  WebSocket socket_;
  std::thread reader_;
  HANDLE readerEnded_ = nullptr;
  long long nextId_ = 1;
  std::map<long long, Reply> replies_;
  std::vector<BrowserClient*> clients_;
  std::vector<std::string> initialTargets_;
  std::wstring profileFolder_;
  bool closed_ = false;
  bool died_ = false;
  std::set<long long> gpuProcesses_;
  bool shellHostsUnresolvable_ = false;
  DWORD ownerThread_ = 0;
};

}  // namespace valdenne::tests::chromium
