#pragma once

// The per-process bridge key. Pages must send it with every bridge request; it reaches
// them only inside the bridge transport script. It is never logged, printed or stored:
// this class has no stream operator on purpose.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "bridge/random.h"

namespace valdenne::bridge {

// Z85 with its standard alphabet: every 4 bytes (read big-endian) become 5 characters,
// most significant digit first. `bytes.size()` must be a multiple of 4.
std::string EncodeZ85(std::span<const std::uint8_t> bytes);

// Immutable after creation; any thread may read it.
class BridgeKey {
 public:
  static constexpr std::size_t kByteCount = 16;
  static constexpr std::size_t kTextLength = 20;

  // Fills its buffer with random bytes, or says why it can't.
  using RandomSource = std::function<Result<void>(std::span<std::uint8_t>)>;

  // 16 bytes from `source`, the system's random source unless a test gives another. A
  // failing source is an error, never a weaker key: a predictable key would let any page
  // pass as the shell's own.
  static Result<BridgeKey> Generate(const RandomSource& source = FillFromSystemRandom);
  static BridgeKey FromBytes(std::span<const std::uint8_t, kByteCount> bytes);

  const std::string& text() const { return text_; }

  // Compares in time independent of where the texts differ.
  bool Matches(std::string_view candidate) const;

 private:
  explicit BridgeKey(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace valdenne::bridge
