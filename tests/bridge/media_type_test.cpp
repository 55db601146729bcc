/*
 * Pins down what ParseMediaType accepts and what the parsed value answers. Parsing keeps the
 * spelling it was given; ignoring case is left to IsExactly, which also requires that no
 * parameters are present. Text that breaks the grammar yields no value at all, not a partly filled
 * one.
 */
#include "bridge/media_type.h"

#include <gtest/gtest.h>

namespace valdenne::bridge {
namespace {

TEST(MediaTypeTest, ParsesTypeSubtypeAndParameters) {
  // The empty part between the two semicolons adds no parameter, so the count below is 2, and the
  // quotes are not kept in the value.
  std::optional<MediaType> parsed = ParseMediaType(" Application/JSON ; charset=\"utf-8\";;q=0.5 ");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->type, "Application");
  EXPECT_EQ(parsed->subtype, "JSON");
  ASSERT_EQ(parsed->parameters.size(), 2u);
  EXPECT_EQ(parsed->parameters[0].name, "charset");
  EXPECT_EQ(parsed->parameters[0].value, "utf-8");
  EXPECT_EQ(parsed->parameters[1].value, "0.5");
  EXPECT_FALSE(parsed->IsExactly("application", "json"));
}

TEST(MediaTypeTest, ExactMatchIgnoresCaseButNotParameters) {
  const struct {
    std::string_view text;
    bool json;
    bool octetStream;
    bool wildcard;
  } cases[] = {
      {"application/json", true, false, false},
      {"APPLICATION/Json", true, false, false},
      {"application/octet-stream", false, true, false},
      {"application/json; charset=utf-8", false, false, false},
      {"application/json;", true, false, false},
      {"*/*", false, false, true},
      {"text/plain", false, false, false},
  };
  for (const auto& c : cases) {
    std::optional<MediaType> parsed = ParseMediaType(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->IsExactly("application", "json"), c.json) << c.text;
    EXPECT_EQ(parsed->IsExactly("application", "octet-stream"), c.octetStream) << c.text;
    EXPECT_EQ(parsed->IsWildcard(), c.wildcard) << c.text;
  }
}

TEST(MediaTypeTest, RejectsWhatIsNotAMediaType) {
  for (std::string_view text :
       {"", "json", "application/", "/json", "application/json/x", "application json",
        "a/b; charset", "a/b; =x", "a/b; c=", "a/b; c=\"open", "a/b c", "a(b)/c", "a/b; c=d e"}) {
    EXPECT_FALSE(ParseMediaType(text)) << text;
  }
}

}  // namespace
}  // namespace valdenne::bridge
