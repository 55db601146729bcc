#pragma once

// Framing of the DevTools pipe: each message is one JSON text followed by a NUL byte.

#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace valdenne::host::chromium {

class MessageFramer {
 public:
  // Bytes as read from the pipe, in any chunking.
  void Append(std::string_view bytes);
  // The next complete message, without its terminator: a view into the framer, valid
  // until the next Append() or Next(). Not copied: the browser's messages can be large.
  std::optional<std::string_view> Next();
  // Bytes of a message whose terminator hasn't arrived yet.
  size_t partialSize() const { return buffer_.size() - consumed_; }

 private:
  std::string buffer_;
  size_t consumed_ = 0;
  // Where the search for the next terminator goes on: bytes before it hold none. A message
  // that arrives in many reads is so searched once, not once per read.
  size_t scanned_ = 0;
};

// The wire form of a command. Text that isn't valid UTF-8 is replaced, never thrown on.
std::string EncodeMessage(const nlohmann::json& message);

std::string Base64Encode(std::string_view bytes);
// Standard alphabet, padding optional; fails on any other character.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace valdenne::host::chromium
