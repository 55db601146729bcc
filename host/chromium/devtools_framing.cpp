/*
 * Converts DevTools messages to and from their wire forms: NUL-terminated JSON, and WebSocket
 * frames with the Base64 their opening request needs. The framer appends raw chunks to one buffer
 * and hands out views into it, with offsets marking what was taken, what was searched and where
 * the last complete message ends. An oversized message is dropped while arriving, with input then
 * skipped through its terminator, or on being taken if it was completed before the check. A
 * frame's head is read in two steps, the first telling how many bytes the second needs.
 */
#include "host/chromium/devtools_framing.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace valdenne::host::chromium {

void MessageFramer::Append(std::string_view bytes) {
  if (skipping_) {
    const size_t end = bytes.find('\0');
    if (end == std::string_view::npos) return;
    skipping_ = false;
    bytes.remove_prefix(end + 1);
  }
  if (consumed_ > 0 && consumed_ == buffer_.size()) {
    buffer_.clear();
    consumed_ = 0;
    scanned_ = 0;
    complete_ = 0;
  }
  const size_t last = bytes.rfind('\0');
  const size_t before = buffer_.size();
  buffer_.append(bytes);
  // With 10 bytes held, appending "ab", NUL, "cd" gives 10 + 2 + 1 = 13, leaving a partial message
  // of 2 bytes.
  if (last != std::string_view::npos) complete_ = before + last + 1;
  if (buffer_.size() - std::max(complete_, consumed_) > limit_) DropPartial();
}

void MessageFramer::DropPartial() {
  // Complete messages not yet taken stay; only the tail goes, and its memory is released.
  buffer_.resize(std::max(complete_, consumed_));
  buffer_.shrink_to_fit();
  // An offset past the shortened buffer would make the search miss the bytes appended next.
  scanned_ = std::min(scanned_, buffer_.size());
  skipping_ = true;
  ++dropped_;
}

std::optional<std::string_view> MessageFramer::Next() {
  for (;;) {
    const size_t from = std::max(scanned_, consumed_);
    const size_t end = buffer_.find('\0', from);
    if (end == std::string::npos) {
      scanned_ = buffer_.size();
      // Keep the buffer from growing with spent messages.
      if (consumed_ > 0) {
        // Reached only when no complete message is left, so at most one partial message is moved.
        // This is what invalidates the view returned before.
        buffer_.erase(0, consumed_);
        scanned_ -= consumed_;
        complete_ = complete_ > consumed_ ? complete_ - consumed_ : 0;
        consumed_ = 0;
      }
      return std::nullopt;
    }
    // For "ab", NUL, "cd", NUL the first call takes 0 to 2 and sets `consumed_` to 3; the second
    // takes 3 to 5.
    const size_t start = std::exchange(consumed_, end + 1);
    scanned_ = consumed_;
    // Whole within one read, it passed Append()'s check.
    if (end - start > limit_) {
      ++dropped_;
      continue;
    }
    return std::string_view(buffer_).substr(start, end - start);
  }
}

std::string EncodeMessage(const nlohmann::json& message) {
  // JSON output escapes control characters, so a NUL within a string can't be mistaken for the
  // terminator.
  std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text.push_back('\0');
  return text;
}

nlohmann::json Command(long long id, const std::string& method, nlohmann::json params,
                       const std::string& sessionId) {
  nlohmann::json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!sessionId.empty()) message["sessionId"] = sessionId;
  return message;
}

std::string WebSocketOpening(std::string_view hostAndPort, std::string_view path,
                             std::string_view nonce) {
  std::string request = "GET ";
  request += path;
  request += " HTTP/1.1\r\nHost: ";
  request += hostAndPort;
  request +=
      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + Base64Encode(nonce);
  request += "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  return request;
}

std::string WebSocketFrame(unsigned char opcode, std::string_view payload,
                           const unsigned char (&mask)[4]) {
  std::string frame;
  // The longest head is 14 bytes: 2 fixed, 8 of extended length and 4 of mask.
  frame.reserve(payload.size() + 14);
  // The top bit marks the final fragment: each payload goes out as a single frame.
  frame.push_back(static_cast<char>(0x80 | opcode));
  const std::uint64_t size = payload.size();
  if (size < 126) {
    frame.push_back(static_cast<char>(0x80 | size));
  } else if (size <= 0xFFFF) {
    // The length follows high byte first: 300 is sent as 126, 0x01, 0x2C.
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>(size >> 8));
    frame.push_back(static_cast<char>(size));
  } else {
    frame.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(size >> shift));
  }
  frame.append(reinterpret_cast<const char*>(mask), 4);
  for (size_t i = 0; i < payload.size(); ++i) {
    frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  }
  return frame;
}

WebSocketHead StartHead(unsigned char first, unsigned char second) {
  WebSocketHead head;
  head.final = (first & 0x80) != 0;
  head.opcode = first & 0x0F;
  head.masked = (second & 0x80) != 0;
  head.length = second & 0x7F;
  // A second byte of 0xFE means masked with length code 126, so 2 + 4 = 6 more bytes are needed.
  head.extraBytes = (head.length == 126 ? 2 : head.length == 127 ? 8 : 0) + (head.masked ? 4 : 0);
  return head;
}

void FinishHead(WebSocketHead& head, std::string_view extra, unsigned char (&mask)[4]) {
  // `extra` must hold exactly the `extraBytes` announced by StartHead(); with fewer than 4 bytes
  // on a masked head the unsigned subtraction would wrap.
  const size_t lengthBytes = extra.size() - (head.masked ? 4 : 0);
  if (lengthBytes > 0) {
    head.length = 0;
    for (size_t i = 0; i < lengthBytes; ++i) {
      head.length = (head.length << 8) | static_cast<unsigned char>(extra[i]);
    }
  }
  for (size_t i = 0; i < 4; ++i) {
    // A zero mask leaves the payload unchanged under XOR, so callers can unmask either way.
    mask[i] = head.masked ? static_cast<unsigned char>(extra[lengthBytes + i]) : 0;
  }
  head.extraBytes = 0;
}

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  // -1 marks characters outside the alphabet, as 0 is the value of 'A'.
  for (auto& entry : table) entry = -1;
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr std::array<std::int8_t, 256> kDecode = MakeDecodeTable();
}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t at) {
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended over their
    // neighbours.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]));
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  size_t rest = bytes.size() - i;
  // One byte left gives two characters and two pads ("M" becomes "TQ=="); two left give three and
  // one.
  if (rest == 1) {
    std::uint32_t n = byte(i) << 16;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    std::uint32_t n = byte(i) << 16 | byte(i + 1) << 8;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // A single leftover character carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    std::int8_t value = kDecode[static_cast<unsigned char>(c)];
    if (value < 0) return std::nullopt;
    bits = bits << 6 | static_cast<std::uint32_t>(value);
    count += 6;
    // `count` runs 6, 12, 10, 8 over four characters, giving a byte at each of the last three.
    // Older bits shifted off the top were already written, and leftover bits at the end are
    // ignored.
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  return out;
}

}  // namespace valdenne::host::chromium
