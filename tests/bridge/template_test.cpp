/*
 * Covers how values are put into script templates. A value placeholder turns into a JSON.parse
 * call around escaped text, while a raw one is inserted as it stands. The first tests compare the
 * rendered text exactly; the last one runs the expressions in Node and compares the values that
 * come out.
 */
#include "bridge/template.h"

#include <gtest/gtest.h>

#include <array>

#include "tests/bridge/node_runner.h"

namespace valdenne::bridge {
namespace {

TEST(TemplateTest, ValuePlaceholderBecomesJsonParseOfEscapedText) {
  Result<TemplateSubstitution> value =
      ValuePlaceholder("name", nlohmann::json{{"a", "it's \\ here"}});
  ASSERT_TRUE(value);
  EXPECT_EQ(value->placeholder, "__TEMPLATE_name__");
  // The text is escaped twice. JSON turns the one backslash into two, and the single-quoted
  // literal turns those into four; the apostrophe is escaped only in the second step.
  EXPECT_EQ(value->replacement, R"(JSON.parse('{"a":"it\'s \\\\ here"}'))");
}

TEST(TemplateTest, ReplacesEveryOccurrenceAndLeavesOtherTextAlone) {
  const std::array substitutions = {
      TextPlaceholder("os", "linux"),
      RawPlaceholder("body", "f();"),
  };
  EXPECT_EQ(
      RenderTemplate("__TEMPLATE_os__ + __TEMPLATE_os__; __RAW_body__ __RAW_body__", substitutions),
      "JSON.parse('\"linux\"') + JSON.parse('\"linux\"'); f(); f();");
  // Names without a substitution, and underscores that only look like a placeholder, pass through
  // unchanged.
  EXPECT_EQ(RenderTemplate("__TEMPLATE_other__ __RAW_other__ __x__ ____", substitutions),
            "__TEMPLATE_other__ __RAW_other__ __x__ ____");
  EXPECT_EQ(RenderTemplate("no placeholder", {}), "no placeholder");
}

TEST(TemplateTest, InsertedTextIsNeverSearchedAgain) {
  // The first value spells out the second placeholder. Replacing one name after another over the
  // whole text would expand it inside the quoted literal, so rendering must not look again at what
  // it has inserted.
  const std::array substitutions = {
      TextPlaceholder("first", "__TEMPLATE_second__"),
      TextPlaceholder("second", "two"),
  };
  EXPECT_EQ(RenderTemplate("[__TEMPLATE_first__|__TEMPLATE_second__]", substitutions),
            "[JSON.parse('\"__TEMPLATE_second__\"')|JSON.parse('\"two\"')]");
}

TEST(TemplateTest, ValueThatIsNotUtf8IsAnError) {
  EXPECT_FALSE(ValuePlaceholder("label", nlohmann::json("bad \xFF")));
}

// Whatever the value holds, the expression must be valid JavaScript that yields exactly
// the value: quotes, backslashes, both JS line separators, control characters.
TEST(TemplateTest, ExpressionsEvaluateToTheirValueInJavaScript) {
  const nlohmann::json values[] = {
      "plain",
      "quote ' and \" and backslash \\ and \\'",
      "line\nbreak\rreturn\ttab",
      "separators \xE2\x80\xA8 and \xE2\x80\xA9",
      "</script><!--",
      nlohmann::json{{"pattern", "brownfield"}, {"nested", {1, "\xE2\x80\xA8", nullptr}}},
      "\x01\x1f",
  };
  std::string script = "const values = [\n";
  std::string expected;
  for (const nlohmann::json& value : values) {
    Result<std::string> expression = ValueExpression(value);
    ASSERT_TRUE(expression);
    script += *expression + ",\n";
    // Relies on both sides writing JSON alike. Object members come out sorted by name from the
    // library, and JavaScript keeps that order after parsing, so the lines match.
    expected += value.dump() + "\n";
  }
  script += "];\nfor (const v of values) console.log(JSON.stringify(v));\n";
  // Engines before ES2019 end a line at U+2028/U+2029: the text must hold neither raw.
  EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_EQ(script.find("\xE2\x80\xA9"), std::string::npos);
  testing::NodeResult result = testing::RunScript(script);
  ASSERT_EQ(result.exitCode, 0) << result.output;
  // Node writes U+2028 raw in JSON.stringify output, as nlohmann does.
  EXPECT_EQ(result.output, expected);
}

}  // namespace
}  // namespace valdenne::bridge
