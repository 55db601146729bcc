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

  WebSocket socket_;
  std::thread reader_;
  HANDLE readerEnded_ = nullptr;
  long long nextId_ = 1;
  std::map<long long, Reply> replies_;
  std::vector<BrowserClient*> clients_;
  std::vector<std::string> initialTargets_;
  std::wstring profileFolder_;
  bool closed_ = false;
  bool shellHostsUnresolvable_ = false;
  DWORD ownerThread_ = 0;
};

}  // namespace valdenne::tests::chromium
