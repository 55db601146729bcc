#pragma once

// Reads the DevTools pipe (each message one JSON text followed by a NUL byte) as it
// arrives, holding at most a bounded part of any one message. A page's data (a request
// body, a web message) can make a message of any size, which the browser hands over whole;
// one over the limit is kept only as its head, the rest passed over as it streams by, so
// that its sender can still be answered from what the head names.

#include <cstddef>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace valdenne::host::chromium {

class MessageReader {
 public:
  // The largest message kept whole: a bridge call's request, or a 1 MiB body or web message
  // however its bytes are escaped (a body comes as text and as base64, where a byte may
  // take six characters; a web message's text is escaped twice, up to seven), and a web
  // message some times over the limit, which is read to be refused with its console error.
  // The browser's own messages are far smaller.
  static constexpr std::size_t kMessageLimit = std::size_t{24} << 20;
  // What is kept of a longer one: its id or method and the first members of its params.
  static constexpr std::size_t kHeadSize = std::size_t{64} << 10;

  struct Message {
    std::string text;
    bool whole = true;  // false: `text` is the first kHeadSize bytes only
  };

  explicit MessageReader(std::size_t messageLimit = kMessageLimit, std::size_t headSize = kHeadSize)
      : limit_(messageLimit), head_(headSize) {}

  // Bytes as read from the pipe, in any chunking.
  void Append(std::string_view bytes);
  // The next message, once its terminator has arrived.
  std::optional<Message> Next();
  // Bytes held of the message being received.
  std::size_t partialSize() const { return partial_.size(); }

 private:
  void Overflow();

  std::size_t limit_;
  std::size_t head_;
  std::string partial_;
  bool headOnly_ = false;
  std::deque<Message> ready_;
};

// Set (true) in what the shell reads of a message it could keep only the head of; the
// protocol has no member of that name.
inline constexpr char kHeadOnlyMember[] = "valdenneHeadOnly";

// What a message's head holds of the members the shell routes by: "id", "method",
// "sessionId", and of "params" its string and number members, and those of its first
// object member (a paused request's "request": its URL, method, ...). The head may end
// anywhere, even inside a value; what comes after the end is missing.
nlohmann::json ReadMessageHead(std::string_view head);

}  // namespace valdenne::host::chromium
