#pragma once

// Framing of the DevTools protocol: on the pipe, each message is one JSON text followed by
// a NUL byte; on a socket, WebSocket frames.

#include <cstdint>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace valdenne::host::chromium {

class MessageFramer {
 public:
  // A message longer than this is dropped as it arrives, never held: a page's data (a
  // request body, a web message) can make one of any size, and reading it takes as much
  // again. The browser's own messages are far smaller; a request whose event is dropped
  // stays paused in the browser, which lets it go with its document.
  static constexpr size_t kMessageLimit = size_t{256} << 20;

  explicit MessageFramer(size_t messageLimit = kMessageLimit) : limit_(messageLimit) {}

  // Bytes as read from the pipe, in any chunking.
  void Append(std::string_view bytes);
  // The next complete message, without its terminator: a view into the framer, valid
  // until the next Append() or Next(). Not copied: the browser's messages can be large.
  std::optional<std::string_view> Next();
  // Bytes of messages not yet taken, the one whose terminator hasn't arrived included.
  size_t partialSize() const { return buffer_.size() - consumed_; }
  // Drops the message being received (too large, or no memory for it); reading goes on
  // after its terminator.
  void DropPartial();
  // Messages dropped so far.
  size_t dropped() const { return dropped_; }

 private:
  size_t limit_;
  std::string buffer_;
  size_t consumed_ = 0;
  // Where the search for the next terminator goes on: bytes before it hold none. A message
  // that arrives in many reads is so searched once, not once per read.
  size_t scanned_ = 0;
  // Just past the last terminator in the buffer (0: none): what follows is the partial
  // message.
  size_t complete_ = 0;
  bool skipping_ = false;
  size_t dropped_ = 0;
};

// The wire form of a command. Text that isn't valid UTF-8 is replaced, never thrown on.
std::string EncodeMessage(const nlohmann::json& message);
// A command as the protocol takes it, `sessionId` empty for the browser's own.
nlohmann::json Command(long long id, const std::string& method, nlohmann::json params,
                       const std::string& sessionId);

// The DevTools endpoint's WebSocket, as its client speaks it (text messages, no
// extensions): the opening request for a 16-byte `nonce`, the client's masked frames, and
// the head of the endpoint's frames.
std::string WebSocketOpening(std::string_view hostAndPort, std::string_view path,
                             std::string_view nonce);
std::string WebSocketFrame(unsigned char opcode, std::string_view payload,
                           const unsigned char (&mask)[4]);
struct WebSocketHead {
  bool final = false;
  unsigned char opcode = 0;
  bool masked = false;
  // Bytes of the head still to read after its first two (0 once complete), then the
  // payload's length.
  size_t extraBytes = 0;
  std::uint64_t length = 0;
};
// The head from its first two bytes; then FinishHead() with the `extraBytes` that follow
// (the extended length and the mask, which is put into `mask`).
WebSocketHead StartHead(unsigned char first, unsigned char second);
void FinishHead(WebSocketHead& head, std::string_view extra, unsigned char (&mask)[4]);

std::string Base64Encode(std::string_view bytes);
// Standard alphabet, padding optional; fails on any other character.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace valdenne::host::chromium
