/*
 * Checks how GuardShellHosts puts the shell's resolver rules into the browser arguments and, where
 * needed, into the variable's text. Each case splits the resulting text again and compares the
 * pieces, so quoting and order are both covered. Rules the program brings are kept, joined behind
 * the shell's in one switch.
 */
#include "host/resolver_guard.h"

#include <gtest/gtest.h>

#include "host/chromium/command_line.h"

namespace valdenne::host {
namespace {

using Args = std::vector<std::string>;

constexpr char kGuard[] =
    "--host-resolver-rules=MAP ipc.localhost ~NOTFOUND, MAP truss.localhost ~NOTFOUND";

// What the runtime splits the texts back into; the runtime appends the variable.
TEST(ResolverGuardTest, TheShellsRulesComeFirstAndSurviveTheVariable) {
  const struct {
    const char* name;
    const char* arguments;
    std::optional<std::string> variable;
    Args expected;
    // Expected only where the variable brings rules of its own. Its switch follows the one in the
    // arguments, and Chromium keeps the last value of a repeated switch, so the shell's rules have
    // to stand in it too.
    std::optional<Args> expectedVariable;  // none: the variable stays as it is
  } cases[] = {
      {"no arguments", "", std::nullopt, {kGuard}, std::nullopt},
      {"the program's own",
       "--disable-features=msWebOOUI,msPdfOOUI --autoplay-policy=no-user-gesture-required",
       std::nullopt,
       {kGuard, "--disable-features=msWebOOUI,msPdfOOUI",
        "--autoplay-policy=no-user-gesture-required"},
       std::nullopt},
      {"rules of the program's",
       R"(--lang=de "--host-resolver-rules=MAP ipc.localhost 127.0.0.1" "--x=a \"b\\")",
       std::nullopt,
       {std::string(kGuard) + ", MAP ipc.localhost 127.0.0.1", "--lang=de", R"(--x=a "b\)"},
       std::nullopt},
      {"a variable without rules", "--a", "--lang=fr-FR", {kGuard, "--a"}, std::nullopt},
      {"a variable with rules",
       "--a",
       R"(--lang=fr "--host-resolver-rules=MAP app.valdenne.com 127.0.0.1:8443")",
       {kGuard, "--a"},
       Args{std::string(kGuard) + ", MAP app.valdenne.com 127.0.0.1:8443", "--lang=fr"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const GuardedArguments guarded = GuardShellHosts(c.arguments, c.variable);
    EXPECT_EQ(chromium::SplitCommandLine(guarded.arguments), c.expected);
    // A variable that needs no change comes back as none, not as a copy of its text.
    ASSERT_EQ(guarded.variable.has_value(), c.expectedVariable.has_value());
    if (guarded.variable) {
      EXPECT_EQ(chromium::SplitCommandLine(*guarded.variable), *c.expectedVariable);
    }
  }
}

}  // namespace
}  // namespace valdenne::host
