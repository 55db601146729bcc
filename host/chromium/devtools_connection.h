#pragma once

// One DevTools connection to the browser over its pipe (two socket pairs standing in
// for descriptors 3 and 4). Read on the main thread's poll loop; replies are matched to
// their commands, events go to one handler. Main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "base/result.h"
#include "base/thread_checker.h"
#include "host/chromium/devtools_framing.h"
#include "host/chromium/devtools_reader.h"
#include "host/linux/poll_event_loop.h"
#include "host/linux/unique_fd.h"

namespace valdenne::host::chromium {

using Json = nlohmann::json;
using linux::PollEventLoop;
using linux::UniqueFd;

class DevToolsConnection {
 public:
  using ReplyHandler = std::function<void(Result<Json>)>;
  using EventHandler = std::function<void(const std::string& method, const Json& params,
                                          const std::string& sessionId)>;

  // `toBrowser` is written, `fromBrowser` read; both are taken over.
  DevToolsConnection(PollEventLoop& loop, UniqueFd toBrowser, UniqueFd fromBrowser);
  ~DevToolsConnection();
  DevToolsConnection(const DevToolsConnection&) = delete;
  DevToolsConnection& operator=(const DevToolsConnection&) = delete;

  // Called once, from the loop, when the browser's end closes or the pipe fails.
  void SetClosedHandler(std::function<void(const std::string& why)> handler) {
    onClosed_ = std::move(handler);
  }

  // A paused request too large to read whole reaches the handler with what its head named
  // (ReadMessageHead) and kHeadOnlyMember set in its params; other events that large are
  // dropped, and a reply that large is its command's failure.
  void SetEventHandler(EventHandler handler) { onEvent_ = std::move(handler); }
  // Sends a command; `onReply` (optional) gets its result or its error.
  void Send(const std::string& method, Json params, const std::string& sessionId = {},
            ReplyHandler onReply = {});

  // Sends a command and dispatches the loop until its reply arrives.
  Result<Json> Call(const std::string& method, Json params, const std::string& sessionId = {},
                    std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Dispatches the loop until `done()` holds; fails if the connection closes or the
  // time runs out first.
  Result<void> WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                       const std::string& what);

  // Reads and drops whatever the browser still sends, without the loop (used while the
  // browser shuts down, so that its writes never block).
  void Drain(std::chrono::milliseconds wait);

  bool closed() const { return closed_; }
  const std::string& closeReason() const { return closeReason_; }

 private:
  void OnReadable();
  void Dispatch(const MessageReader::Message& message);
  void DispatchHead(std::string_view head);
  void Close(const std::string& why);
  bool WriteAll(const std::string& bytes);

  base::ThreadChecker checker_;
  PollEventLoop& loop_;
  UniqueFd toBrowser_;
  UniqueFd fromBrowser_;
  PollEventLoop::WatchId watch_ = 0;
  MessageReader reader_;
  std::int64_t nextId_ = 1;
  std::map<std::int64_t, ReplyHandler> pending_;
  EventHandler onEvent_;
  std::function<void(const std::string&)> onClosed_;
  bool closed_ = false;
  std::string closeReason_;
  // Lets posted notifications find out whether the connection still exists.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace valdenne::host::chromium
