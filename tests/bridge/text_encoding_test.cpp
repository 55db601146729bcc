/*
 * Pins down the small text functions that the rest of the bridge builds on: reading header
 * numbers, checking header text, decoding percent escapes, repairing UTF-8 and escaping text for
 * scripts. Most are driven by tables of input and expected output. Decoding and repair return text
 * for every input here, whereas ParseDecimalU32 gives no value for text that breaks its rules.
 */
#include "bridge/text_encoding.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace valdenne::bridge {
namespace {

TEST(ParseDecimalU32Test, FollowsTheHeaderNumberRules) {
  // One leading plus and leading zeros are allowed, but no spaces. 4294967296 is one past the
  // 32-bit range, and the 20-digit number is too large even for 64 bits.
  const struct {
    std::string_view text;
    std::optional<std::uint32_t> value;
  } cases[] = {
      {"0", 0u},
      {"7", 7u},
      {"+5", 5u},
      {"007", 7u},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"++5", std::nullopt},
      {"5a", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDecimalU32(c.text), c.value) << c.text;
}

TEST(IsHeaderTextTest, AcceptsSpaceToTildeAndTab) {
  EXPECT_TRUE(IsHeaderText("application/json; charset=utf-8\t~"));
  EXPECT_TRUE(IsHeaderText(""));
  for (std::string_view bad : {std::string_view("a\nb"), std::string_view("\x7f"),
                               std::string_view("caf\xC3\xA9"), std::string_view("\0", 1)}) {
    EXPECT_FALSE(IsHeaderText(bad));
  }
}

TEST(PercentDecodeTest, DecodesEscapesAndKeepsMalformedOnes) {
  // A percent sign without two hex digits is kept, and reading goes on right after it: in %%41 the
  // first sign stays and %41 becomes A.
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"plugin%3Awindow%7Cinternal_toggle_maximize", "plugin:window|internal_toggle_maximize"},
      {"plugin:window|raw", "plugin:window|raw"},
      {"%e2%82%ac", "\xE2\x82\xAC"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz%41", "%zzA"},
      {"%%41", "%A"},
      {"%00", std::string_view("\0", 1)},
  };
  for (const auto& c : cases) EXPECT_EQ(PercentDecode(c.in), c.out) << c.in;
}

TEST(RepairUtf8Test, ReplacesEachMaximalIllFormedPart) {
  const std::string kFffd = "\xEF\xBF\xBD";
  // Some literals are split in two because a hex escape takes in every hex digit that follows, so
  // a b right after \xFF would become part of it.
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", "\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + std::string(kFffd) + "b"},
      // A truncated sequence is one replacement, and the byte after it is read anew.
      {"\xE2\x82"
       "A",
       std::string(kFffd) + "A"},
      {"\xF0\x9F\x98", std::string(kFffd)},
      // Overlong forms and surrogates are ill-formed from their second byte.
      {"\xC0\xAF", std::string(kFffd) + std::string(kFffd)},
      {"\xED\xA0\x80", std::string(kFffd) + kFffd + std::string(kFffd)},
      {"\xF4\x90\x80\x80", std::string(kFffd) + kFffd + kFffd + std::string(kFffd)},
      {"\x80", std::string(kFffd)},
  };
  for (const auto& c : cases) EXPECT_EQ(RepairUtf8(c.in), c.out) << c.in;
}

TEST(ScriptEscapingTest, KeepsEveryCharacterInsideTheLiteral) {
  EXPECT_EQ(EscapeForSingleQuotedJs(R"(a\b'c)"), R"(a\\b\'c)");
  EXPECT_EQ(EscapeForSingleQuotedJs("l\nr\r"), "l\\nr\\r");
  // The ellipsis shares its first two bytes with both separators, so it shows that the third byte
  // is compared as well.
  EXPECT_EQ(EscapeForSingleQuotedJs("\xE2\x80\xA8|\xE2\x80\xA9|\xE2\x80\xA6"),
            "\\u2028|\\u2029|\xE2\x80\xA6");
  EXPECT_EQ(JsonTextForScript("\"a\xE2\x80\xA8"
                              "b\xE2\x80\xA9\xE2\x80\xA6\""),
            "\"a\\u2028b\\u2029\xE2\x80\xA6\"");
  EXPECT_EQ(JsonTextForScript("{\"x\":1}"), "{\"x\":1}");
}

// The library's own output is the reference here, which works only for well-formed text.
TEST(JsonStringOfTest, WritesWhatTheJsonLibraryWrites) {
  for (std::string_view text :
       {std::string_view("plain"), std::string_view("q\"b\\s/"), std::string_view("\b\f\n\r\t"),
        std::string_view("\x01\x1f\x7f"), std::string_view("\0", 1),
        std::string_view("\xE2\x82\xAC \xF0\x9F\x98\x80 \xE2\x80\xA8")}) {
    EXPECT_EQ(JsonStringOf(text), nlohmann::json(text).dump()) << text;
  }
}

TEST(JsonStringOfTest, WritesIllFormedTextWithReplacements) {
  EXPECT_EQ(JsonStringOf("say \"hi\"\n"), R"("say \"hi\"\n")");
  // Written out by hand because the library's dump throws on ill-formed UTF-8 by default.
  EXPECT_EQ(JsonStringOf("bad \xFF"), "\"bad \xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace valdenne::bridge
