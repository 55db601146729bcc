/*
 * Runs ParseAppVersion over one table of texts that must parse into exact fields and another of
 * texts that must be refused.
 */
#include "config/app_version.h"

#include <gtest/gtest.h>

namespace valdenne::config {
namespace {

// A separator with nothing after it leaves that part empty instead of failing, so "1.2.3-+" equals
// "1.2.3". The last row holds the largest unsigned 64-bit number.
TEST(ParseAppVersionTest, ValidTexts) {
  struct Case {
    const char* text;
    AppVersion expected;
  };
  const Case cases[] = {
      {"1.0.0", {1, 0, 0, "", ""}},
      {"0.0.0", {0, 0, 0, "", ""}},
      {"1.0.0-beta.1+5", {1, 0, 0, "beta.1", "5"}},
      {"10.20.30-rc-1", {10, 20, 30, "rc-1", ""}},
      {"1.2.3+build.7-x", {1, 2, 3, "", "build.7-x"}},
      {"1.2.3-", {1, 2, 3, "", ""}},
      {"1.2.3+", {1, 2, 3, "", ""}},
      {"1.2.3-+", {1, 2, 3, "", ""}},
      {"1.2.3-a+", {1, 2, 3, "a", ""}},
      {"1.2.3-+b", {1, 2, 3, "", "b"}},
      {"1.2.3-0A.b-", {1, 2, 3, "0A.b-", ""}},
      {"18446744073709551615.0.1", {18446744073709551615u, 0, 1, "", ""}},
  };
  for (const Case& c : cases) {
    Result<AppVersion> version = ParseAppVersion(c.text);
    ASSERT_TRUE(version.ok()) << c.text << ": " << version.error().message;
    EXPECT_EQ(*version, c.expected) << c.text;
  }
}

// Covers leading zeros, signs, spaces, missing or extra parts, and 18446744073709551616, which is
// one past the 64-bit limit.
TEST(ParseAppVersionTest, InvalidTexts) {
  const char* cases[] = {
      "",
      "1",
      "1.0",
      "1.0.",
      "1..0",
      ".1.0",
      "1.0.0.0",
      "1.0.0 ",
      " 1.0.0",
      "v1.0.0",
      "1.0.0_1",
      "1.0.0beta",
      "01.0.0",
      "1.00.0",
      "1.0.01",
      "-1.0.0",
      "+1.0.0",
      "1.-0.0",
      "1.0.0-beta!",
      "1.0.0-bé",
      "1.0.0+a+b",
      "1.0.0+a b",
      "18446744073709551616.0.0",
      "1.0.99999999999999999999",
  };
  for (const char* text : cases) {
    Result<AppVersion> version = ParseAppVersion(text);
    EXPECT_FALSE(version.ok()) << "\"" << text << "\" parsed";
    if (!version.ok()) {
      // The message has to quote the rejected text. For the empty text, find returns 0, so that
      // row passes with whatever message comes back.
      EXPECT_NE(version.error().message.find(text), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace valdenne::config
