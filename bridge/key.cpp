/*
 * Makes the bridge key from random bytes and checks a candidate text against it. Generate and
 * FromBytes both end in EncodeZ85, so the same 16 bytes always give the same 20 characters.
 */
#include "bridge/key.h"

#include <array>

#include "base/check.h"

namespace valdenne::bridge {

namespace {
constexpr std::string_view kZ85Alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}  // namespace

std::string EncodeZ85(std::span<const std::uint8_t> bytes) {
  VALDENNE_DCHECK(bytes.size() % 4 == 0);
  std::string text;
  text.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    std::uint32_t group = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                          (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    // Filled from the back, as each remainder is the lowest digit left: 86 gives 1, then 1, then
    // zeros, so "00011". Five digits suffice because 85^5 exceeds 2^32.
    char digits[5];
    for (int d = 4; d >= 0; --d) {
      digits[d] = kZ85Alphabet[group % 85];
      group /= 85;
    }
    text.append(digits, 5);
  }
  return text;
}

Result<BridgeKey> BridgeKey::Generate(const RandomSource& source) {
  std::array<std::uint8_t, kByteCount> bytes{};
  if (Result<void> filled = source(bytes); !filled) return std::move(filled).take_error();
  return FromBytes(bytes);
}

BridgeKey BridgeKey::FromBytes(std::span<const std::uint8_t, kByteCount> bytes) {
  return BridgeKey(EncodeZ85(bytes));
}

bool BridgeKey::Matches(std::string_view candidate) const {
  if (candidate.size() != text_.size()) return false;
  // Differences are gathered with OR and judged after the loop, so no early exit shows how many
  // characters matched.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < text_.size(); ++i) {
    difference |= static_cast<unsigned char>(text_[i] ^ candidate[i]);
  }
  return difference == 0;
}

}  // namespace valdenne::bridge
