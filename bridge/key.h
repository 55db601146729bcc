#pragma once

// The per-process bridge key. Pages must send it with every bridge request; it reaches
// them only inside the bridge transport script. It is never logged, printed or stored:
// this class has no stream operator on purpose.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace valdenne::bridge {

// Z85 with its standard alphabet: every 4 bytes (read big-endian) become 5 characters,
// most significant digit first. `bytes.size()` must be a multiple of 4.
std::string EncodeZ85(std::span<const std::uint8_t> bytes);

// Immutable after creation; any thread may read it.
class BridgeKey {
 public:
  static constexpr std::size_t kByteCount = 16;
  static constexpr std::size_t kTextLength = 20;

  // 16 bytes from the system random source. A system without one can't run the shell
  // safely (a predictable key would let any page pass as the shell's own), so a failing
  // source ends the process with a message instead of returning a weak key.
  static BridgeKey Generate();
  static BridgeKey FromBytes(std::span<const std::uint8_t, kByteCount> bytes);

  const std::string& text() const { return text_; }

  // Compares in time independent of where the texts differ.
  bool Matches(std::string_view candidate) const;

 private:
  explicit BridgeKey(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace valdenne::bridge
