/*
 * Checks how bridge keys are written as text, made and compared. The encoding tests fix exact
 * outputs for known bytes, while the key tests look at length, alphabet and freshness, which hold
 * for random keys too. Generate runs once with its default source and once with a failing one
 * passed in, and FromBytes gives the comparison test the same key on every run.
 */
#include "bridge/key.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace valdenne::bridge {
namespace {

constexpr std::string_view kZ85Alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

TEST(Z85Test, EncodesTheReferenceVector) {
  const std::array<std::uint8_t, 8> bytes = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(EncodeZ85(bytes), "HelloWorld");
}

TEST(Z85Test, EncodesGroupExtremes) {
  // The smallest and largest four-byte groups. Each becomes five base-85 digits, most significant
  // first: 4294967295 gives 82, 23, 54, 12 and 0, which index the alphabet as %nSc0.
  const std::array<std::uint8_t, 8> bytes = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(EncodeZ85(bytes), "00000%nSc0");
}

TEST(BridgeKeyTest, IsTwentyZ85CharactersAndFreshEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    const Result<BridgeKey> generated = BridgeKey::Generate();
    ASSERT_TRUE(generated) << generated.error().message;
    const BridgeKey& key = *generated;
    ASSERT_EQ(key.text().size(), BridgeKey::kTextLength);
    for (char c : key.text()) EXPECT_NE(kZ85Alphabet.find(c), std::string_view::npos) << c;
    seen.insert(key.text());
  }
  EXPECT_EQ(seen.size(), 8u);
}

TEST(BridgeKeyTest, AFailingRandomSourceIsAnError) {
  const Result<BridgeKey> key = BridgeKey::Generate(
      [](std::span<std::uint8_t>) -> Result<void> { return Error{"no random source"}; });
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().message, "no random source");
}

TEST(BridgeKeyTest, MatchesOnlyItsExactText) {
  std::array<std::uint8_t, BridgeKey::kByteCount> bytes{};
  // The cast keeps the low eight bits, so index 7 gives 259, stored as 3.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37);
  const BridgeKey key = BridgeKey::FromBytes(bytes);
  const std::string text = key.text();
  EXPECT_TRUE(key.Matches(text));

  std::string changedFirst = text;
  // Picks a letter other than the one already there, so the text differs whatever it held.
  changedFirst[0] = changedFirst[0] == 'a' ? 'b' : 'a';
  std::string changedLast = text;
  changedLast.back() = changedLast.back() == 'a' ? 'b' : 'a';
  for (const std::string& wrong :
       {text.substr(0, 19), text + "x", std::string(), changedFirst, changedLast}) {
    EXPECT_FALSE(key.Matches(wrong)) << wrong.size();
  }
}

}  // namespace
}  // namespace valdenne::bridge
