/*
 * Carries commands, replies and events over two non-blocking sockets. A command gets an id, its
 * handler is stored under that id and its text is written at once; the loop's readable callback
 * feeds bytes to the reader, and each message then goes to the handler stored for its id or,
 * lacking an id, to the event handler. Blocking calls pump the same loop until their answer is in,
 * so other handlers can run nested inside them. A failed write or an ended read closes the
 * connection once. Handlers may destroy the connection, so code continuing after one checks a weak
 * pointer to the alive flag first.
 */
#include "host/chromium/devtools_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace valdenne::host::chromium {
namespace {
using Clock = std::chrono::steady_clock;
// Counted from the start of one message's write and not renewed by progress; it is consulted only
// when the socket is full.
constexpr auto kWriteStall = std::chrono::seconds(10);
}  // namespace

DevToolsConnection::DevToolsConnection(PollEventLoop& loop, UniqueFd toBrowser,
                                       UniqueFd fromBrowser)
    : loop_(loop), toBrowser_(std::move(toBrowser)), fromBrowser_(std::move(fromBrowser)) {
  ::fcntl(toBrowser_.get(), F_SETFL, ::fcntl(toBrowser_.get(), F_GETFL) | O_NONBLOCK);
  ::fcntl(fromBrowser_.get(), F_SETFL, ::fcntl(fromBrowser_.get(), F_GETFL) | O_NONBLOCK);
  // The callback holds a bare `this`, so the watch must be removed before the object goes.
  watch_ = loop_.WatchReadable(fromBrowser_.get(), [this] { OnReadable(); });
}

DevToolsConnection::~DevToolsConnection() {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
  *alive_ = false;
  // Zero means OnReadable() or Close() has already removed the watch. Handlers still pending are
  // dropped here without being called.
  if (watch_ != 0) loop_.Unwatch(watch_);
}

void DevToolsConnection::Send(const std::string& method, Json params, const std::string& sessionId,
                              ReplyHandler onReply) {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
  // The failure is posted, so the handler doesn't run inside Send(). The task captures only its
  // own copies and works even if the connection is gone by then.
  if (closed_) {
    if (onReply) {
      std::string why = "the browser connection is closed (" + closeReason_ + ")";
      loop_.PostToMain([onReply = std::move(onReply), why] { onReply(Error{why}); });
    }
    return;
  }
  std::int64_t id = nextId_++;
  Json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!sessionId.empty()) message["sessionId"] = sessionId;
  // Stored before writing: if the write fails, Close() finds the handler among the pending ones
  // and tells it.
  if (onReply) pending_[id] = std::move(onReply);
  if (!WriteAll(EncodeMessage(message))) Close("writing to the browser failed");
}

Result<Json> DevToolsConnection::Call(const std::string& method, Json params,
                                      const std::string& sessionId,
                                      std::chrono::milliseconds timeout) {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
  // Shared with the handler, which stays pending after a timeout: a late reply then writes into
  // this block and not into a stack frame that has ended.
  std::shared_ptr<std::optional<Result<Json>>> answer =
      std::make_shared<std::optional<Result<Json>>>();
  Send(method, std::move(params), sessionId,
       [answer](Result<Json> result) { *answer = std::move(result); });
  Result<void> waited = WaitFor([&] { return answer->has_value(); }, timeout, method);
  // A browser error counts as an answer too; the wait's own error is returned only when no reply
  // came.
  if (answer->has_value()) return std::move(**answer);
  return std::move(waited).take_error();
}

Result<void> DevToolsConnection::WaitFor(const std::function<bool()>& done,
                                         std::chrono::milliseconds timeout,
                                         const std::string& what) {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
  std::weak_ptr<bool> alive = alive_;
  // The order matters: `closed_` is a member, so it may be read only once the weak pointer has
  // shown that the connection still exists. The checks after the wait keep the same order.
  PollEventLoop::WaitOutcome outcome =
      loop_.RunUntil([&] { return done() || alive.expired() || closed_; }, timeout);
  if (done()) return {};
  if (alive.expired()) return Error{"the browser connection went away during " + what};
  if (closed_)
    return Error{"the browser closed its connection during " + what + " (" + closeReason_ + ")"};
  switch (outcome) {
    case PollEventLoop::WaitOutcome::Done:
    case PollEventLoop::WaitOutcome::TimedOut:
      // Whole seconds, rounded down: a timeout of 1500 ms is reported as 1 s.
      return Error{"the browser did not answer " + what + " within " +
                   std::to_string(timeout.count() / 1000) + " s"};
    case PollEventLoop::WaitOutcome::Quitting:
      return Error{"the shell is ending; " + what + " was abandoned"};
  }
  return Error{"unreachable"};
}

// Blocks the thread without running the loop. On false, part of the message may already be sent,
// so the stream can't be continued and the caller closes the connection.
bool DevToolsConnection::WriteAll(const std::string& bytes) {
  size_t written = 0;
  Clock::time_point deadline = Clock::now() + kWriteStall;
  while (written < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; otherwise SIGPIPE would by
    // default end the process.
    ssize_t sent =
        ::send(toBrowser_.get(), bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
    if (sent > 0) {
      written += static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The browser reads its pipe on a thread of its own, so a full buffer drains soon;
      // one that doesn't means the browser is stuck.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // Also keeps a negative timeout from poll(), which would wait without limit.
      if (left.count() <= 0) return false;
      // The result isn't needed: whether ready, timed out or interrupted, the next send() finds
      // out and the deadline decides.
      pollfd poller{toBrowser_.get(), POLLOUT, 0};
      ::poll(&poller, 1, static_cast<int>(left.count()));
      continue;
    }
    return false;
  }
  return true;
}

void DevToolsConnection::OnReadable() {
  std::weak_ptr<bool> alive = alive_;
  bool ended = false;
  std::string why;
  char buffer[65536];
  while (true) {
    ssize_t got = ::recv(fromBrowser_.get(), buffer, sizeof buffer, 0);
    if (got > 0) {
      reader_.Append(std::string_view(buffer, static_cast<size_t>(got)));
      // A short read emptied the socket: asking again would only return EAGAIN, one
      // more system call per message. Anything that arrives meanwhile wakes the poll.
      if (static_cast<size_t>(got) < sizeof buffer) break;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    ended = true;
    why = got == 0 ? "the browser closed the pipe"
                   : std::string("reading the pipe failed: ") + std::strerror(errno);
    break;
  }
  if (ended) {
    // Removed before dispatching, because a socket at its end stays readable and a handler that
    // pumps the loop would be called back for it again and again.
    loop_.Unwatch(watch_);
    watch_ = 0;
  }
  // A handler may pump the loop and read further messages itself; the reader is shared,
  // so the order stays the browser's.
  while (std::optional<MessageReader::Message> message = reader_.Next()) {
    Dispatch(*message);
    // The loop condition reads `reader_`, which is gone if the handler destroyed the connection.
    if (alive.expired()) return;
  }
  // Closing comes last, so replies received ahead of the end still reach their handlers as
  // answers.
  if (ended) Close(why);
}

void DevToolsConnection::Dispatch(const MessageReader::Message& read) {
  if (!read.whole) return DispatchHead(read.text);
  Json message;
  try {
    // Without exceptions a syntax error yields a discarded value, which fails the is_object() test
    // below; running out of memory still throws.
    message = Json::parse(read.text, nullptr, /*allow_exceptions=*/false);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "valdenne: dropped a message from the browser too large to read\n");
    return;
  }
  if (!message.is_object()) {
    std::fprintf(stderr, "valdenne: ignored a malformed message from the browser\n");
    return;
  }
  if (auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
    auto pending = pending_.find(id->get<std::int64_t>());
    // Commands sent without a handler end here, their errors included.
    if (pending == pending_.end()) return;
    // Moved out and erased before the call, since the handler may send commands, pump the loop or
    // destroy the connection, each of which affects the map.
    ReplyHandler handler = std::move(pending->second);
    pending_.erase(pending);
    if (auto error = message.find("error"); error != message.end()) {
      std::string text = error->value("message", std::string("unknown error"));
      if (error->contains("data") && (*error)["data"].is_string()) {
        text += ": " + (*error)["data"].get<std::string>();
      }
      handler(Error{text});
    } else {
      auto result = message.find("result");
      handler(result != message.end() ? std::move(*result) : Json::object());
    }
    return;
  }
  auto method = message.find("method");
  if (method == message.end() || !method->is_string() || !onEvent_) return;
  std::string sessionId = message.value("sessionId", std::string());
  // Taken out of the message, not copied: a paused request carries all its headers.
  Json params = Json::object();
  if (auto found = message.find("params"); found != message.end()) params = std::move(*found);
  onEvent_(method->get<std::string>(), params, sessionId);
}

// A message over the reader's limit: its sender is answered from what its head names.
void DevToolsConnection::DispatchHead(std::string_view head) {
  Json message = ReadMessageHead(head);
  if (auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
    auto pending = pending_.find(id->get<std::int64_t>());
    if (pending == pending_.end()) return;
    ReplyHandler handler = std::move(pending->second);
    pending_.erase(pending);
    handler(Error{"the browser's answer was too large to read"});
    return;
  }
  // The one event a page can make this large whose sender waits for an answer: a request
  // it sent. Any other goes unread, as its handler would misread what the head lacks.
  auto method = message.find("method");
  if (method == message.end() || *method != "Fetch.requestPaused" || !onEvent_) {
    std::fprintf(stderr, "valdenne: dropped a message from the browser too large to read\n");
    return;
  }
  // Starts as an object so that the head-only mark can be set even when the head yielded no
  // params.
  Json params = Json::object();
  if (auto found = message.find("params"); found != message.end() && found->is_object()) {
    params = std::move(*found);
  }
  params[kHeadOnlyMember] = true;
  onEvent_(method->get<std::string>(), params, message.value("sessionId", std::string()));
}

void DevToolsConnection::Close(const std::string& why) {
  if (closed_) return;
  // Set at once, though the handlers are told later: waits in progress end on it and Send() stops
  // adding to the pending map.
  closed_ = true;
  closeReason_ = why;
  if (watch_ != 0) {
    loop_.Unwatch(watch_);
    watch_ = 0;
  }
  // The task owns the handlers, so nothing they do to the connection disturbs the iteration. If
  // the connection is destroyed first, the remaining ones are dropped uncalled.
  std::map<std::int64_t, ReplyHandler> pending = std::move(pending_);
  pending_.clear();
  std::weak_ptr<bool> alive = alive_;
  // Raised from the loop, never from inside the call that noticed it.
  loop_.PostToMain([this, alive, why, pending = std::move(pending)]() mutable {
    for (auto& [id, handler] : pending) {
      if (alive.expired()) return;
      handler(Error{"the browser connection closed (" + why + ")"});
    }
    // Told last, after every pending command has failed.
    if (!alive.expired() && onClosed_) onClosed_(why);
  });
}

// Waits up to `wait` for the first bytes only. What it reads bypasses the reader, so message
// framing can't be resumed afterwards.
void DevToolsConnection::Drain(std::chrono::milliseconds wait) {
  if (!fromBrowser_.valid()) return;
  pollfd poller{fromBrowser_.get(), POLLIN, 0};
  if (::poll(&poller, 1, static_cast<int>(wait.count())) <= 0) return;
  char buffer[65536];
  // Ends because the socket is non-blocking: recv() returns -1 once it is empty and 0 at its end.
  while (::recv(fromBrowser_.get(), buffer, sizeof buffer, 0) > 0) {
  }
}

}  // namespace valdenne::host::chromium
