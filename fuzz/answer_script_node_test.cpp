// The answer scripts of the post-message transport run by a real JavaScript engine: the
// out-of-process counterpart of the post_message fuzz target, whose in-process check reads
// the script the way an engine should. Many generated values (hostile strings, members
// named "__proto__" plain and escaped, texts past the literal limit) must each reach
// runCallback exactly, through one call per script.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/post_message.h"
#include "tests/bridge/node_runner.h"

namespace valdenne::fuzz {
namespace {

using Json = nlohmann::json;

// Pieces that have broken script writers: quotes, escapes, line terminators (U+2028 and
// U+2029 too), the end of a script element, template syntax, NUL, astral characters.
const std::vector<std::string> kPieces = {
    "'",
    "\"",
    "\\",
    "\n",
    "\r",
    "\xE2\x80\xA8",
    "\xE2\x80\xA9",
    "')",
    "</script>",
    "${x}",
    "`",
    std::string(1, '\0'),
    "\x7F",
    "\xC3\xA9",
    "\xF0\x9F\x98\x80",
    "__proto__",
    "constructor",
    "\\u0027",
    "a",
    " ",
};

class ValueMaker {
 public:
  explicit ValueMaker(std::uint32_t seed) : random_(seed) {}

  Json Make(int depth) {
    switch (Below(depth > 0 ? 7 : 5)) {
      case 0:
        return nullptr;
      case 1:
        return Below(2) == 0;
      case 2:
        return Number();
      case 3:
      case 4:
        return Text();
      case 5: {
        Json array = Json::array();
        for (int i = Below(4); i > 0; --i) array.push_back(Make(depth - 1));
        return array;
      }
      default: {
        Json object = Json::object();
        for (int i = Below(4); i > 0; --i) {
          object[Below(3) == 0 ? std::string("__proto__") : Text()] = Make(depth - 1);
        }
        return object;
      }
    }
  }

  int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

 private:
  Json Number() {
    switch (Below(4)) {
      case 0:
        return Below(1000) - 500;
      case 1:
        return std::uint64_t{18446744073709551615u} - static_cast<std::uint64_t>(Below(5));
      case 2:
        return std::ldexp(Below(1 << 20) - (1 << 19), Below(200) - 100);
      default:
        return -0.0;
    }
  }
  std::string Text() {
    std::string text;
    for (int i = Below(6); i > 0; --i)
      text += kPieces[static_cast<std::size_t>(Below(static_cast<int>(kPieces.size())))];
    return text;
  }

  std::mt19937 random_;
};

// Numbers as the engine holds them (doubles), so that values compare as the page sees them.
Json AsEngineSees(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_array() || value.is_object()) {
    Json copy = value;
    for (auto& element : copy) element = AsEngineSees(element);
    return copy;
  }
  return value;
}

// A member name written with an escape, as JSON allows: still "__proto__".
std::string WithEscapedProto(std::string text) {
  const std::string plain = "\"__proto__\"";
  for (std::size_t at = text.find(plain); at != std::string::npos; at = text.find(plain, at)) {
    text.replace(at, plain.size(), "\"\\u005f_proto__\"");
  }
  return text;
}

TEST(AnswerScriptNodeTest, EveryGeneratedValueArrivesWhole) {
  ValueMaker maker(20240611);
  std::vector<Json> expected;
  Json scripts = Json::array();
  for (std::uint32_t id = 0; id < 600; ++id) {
    Json value = maker.Make(3);
    if (maker.Below(8) == 0) value = Json::array({value, std::string(10300, 'x')});
    std::string text = value.dump(maker.Below(2) == 0 ? -1 : 1);
    if (maker.Below(3) == 0) text = WithEscapedProto(text);
    expected.push_back(AsEngineSees(value));
    scripts.push_back(bridge::RunCallbackScript(id, text));
  }

  const std::string program =
      "const vm = require('vm');\n"
      "globalThis.window = globalThis;\n"
      "window.__TRUSS_BRIDGE__ = { runCallback: (id, data) =>\n"
      "  console.log(id + '\\t' + JSON.stringify(data)) };\n"
      "const scripts = " +
      scripts.dump() +
      ";\n"
      "scripts.forEach((script, i) => {\n"
      "  try { vm.runInThisContext(script); } catch (e) { console.log(i + '\\tthrew ' + e); }\n"
      "});\n";
  const bridge::testing::NodeResult result = bridge::testing::RunScript(program);
  ASSERT_EQ(result.exitCode, 0) << result.output.substr(0, 2000);

  std::istringstream lines(result.output);
  std::string line;
  std::uint32_t next = 0;
  while (std::getline(lines, line)) {
    const std::size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const std::uint32_t id = static_cast<std::uint32_t>(std::stoul(line.substr(0, tab)));
    ASSERT_EQ(id, next) << "one call per script, in order: " << line.substr(0, 200);
    const Json arrived = Json::parse(line.substr(tab + 1), nullptr, false);
    EXPECT_EQ(AsEngineSees(arrived), expected[id])
        << "script " << id << ": " << scripts[id].get<std::string>().substr(0, 300);
    ++next;
  }
  EXPECT_EQ(next, expected.size());
}

}  // namespace
}  // namespace valdenne::fuzz
