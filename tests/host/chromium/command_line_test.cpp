/*
 * Checks how browser switches get from text to the final argument list: quoted text is split into
 * arguments, repeated list switches are folded into one, and the engine's, the caller's and the
 * environment's switches are put together. The first tests feed the splitting and merging
 * functions directly. The last one goes through BuildLaunchArguments, where the effect of both
 * shows in the result. No browser is started and the tests share no state.
 */
#include "host/chromium/command_line.h"

#include <gtest/gtest.h>

#include "host/chromium/launch_arguments.h"

namespace valdenne::host::chromium {
namespace {

using Args = std::vector<std::string>;

TEST(SplitCommandLineTest, FollowsTheCommandLineRules) {
  struct Case {
    const char* text;
    Args expected;
  };
  // Backslashes are special only in front of a quote: two of them give one and the quote still
  // opens or closes, while three give one and a literal quote. A doubled quote is literal inside
  // quotes but vanishes outside, so a""b is ab. Blank text gives no argument, "" gives one empty
  // argument.
  const Case cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"--a --b", {"--a", "--b"}},
      {"  --a\t\t--b  ", {"--a", "--b"}},
      {R"(--host-resolver-rules="MAP a.example 127.0.0.1:8443, MAP b 1.2.3.4")",
       {"--host-resolver-rules=MAP a.example 127.0.0.1:8443, MAP b 1.2.3.4"}},
      {R"("quoted whole" x)", {"quoted whole", "x"}},
      {R"(a""b)", {"ab"}},
      {R"("")", {""}},
      {R"(a\b\\c)", {R"(a\b\\c)"}},
      {R"(a\"b)", {R"(a"b)"}},
      {R"(a\\"b c")", {R"(a\b c)"}},
      {R"(a\\\"b)", {R"(a\"b)"}},
      {R"("a""b")", {R"(a"b)"}},
      {R"("unterminated quote)", {"unterminated quote"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitCommandLine(c.text), c.expected) << c.text;
  }
}

TEST(MergeListSwitchesTest, KeepsEveryRuleAndFeatureOnce) {
  Args merged = MergeListSwitches({
      "--host-resolver-rules=MAP ipc.localhost ~NOTFOUND, MAP truss.localhost ~NOTFOUND",
      "--disable-features=msWebOOUI,msPdfOOUI",
      "--keep",
      "--host-resolver-rules=MAP app.valdenne.com 127.0.0.1:8443",
      "--disable-features=Translate,msPdfOOUI",
      "--enable-features=OverlayScrollbar",
  });
  // A merged switch stays where it first appeared and takes on later values in order; the second
  // msPdfOOUI is dropped. Rules are joined with a comma and a space, features with a comma alone.
  EXPECT_EQ(merged, (Args{
                        "--host-resolver-rules=MAP ipc.localhost ~NOTFOUND, MAP truss.localhost "
                        "~NOTFOUND, MAP app.valdenne.com 127.0.0.1:8443",
                        "--disable-features=msWebOOUI,msPdfOOUI,Translate",
                        "--keep",
                        "--enable-features=OverlayScrollbar",
                    }));
}

TEST(MergeListSwitchesTest, LeavesSimilarNamesAndSingleSwitchesAlone) {
  Args input = {"--disable-features-extra=x", "--disable-features", "--lang=de",
                "--disable-features=A"};
  // Only one entry is a --disable-features with a list, so there is nothing to join. The bare
  // switch and the longer name must not be taken for it.
  EXPECT_EQ(MergeListSwitches(input), input);
}

TEST(LaunchArgumentsTest, EngineSwitchesThenCallerTextThenEnvironment) {
  LaunchInputs inputs;
  inputs.userDataFolder = "/data/app.valdenne.mobile";
  inputs.browserArguments =
      "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
      "--autoplay-policy=no-user-gesture-required";
  // The rule contains spaces, so it needs the quotes to stay one argument; they are gone from the
  // result.
  inputs.environmentArguments =
      R"(--host-resolver-rules="MAP app.valdenne.com 127.0.0.1:9443" --disable-features=Translate --ignore-certificate-errors)";
  inputs.language = "de-CH";
  Args args = BuildLaunchArguments(inputs);

  // Both helpers capture args by reference, so they also see the second list assigned further
  // down.
  auto count = [&](std::string_view prefix) {
    int n = 0;
    for (const std::string& arg : args) n += arg.rfind(prefix, 0) == 0;
    return n;
  };
  auto has = [&](const std::string& arg) {
    return std::find(args.begin(), args.end(), arg) != args.end();
  };
  EXPECT_TRUE(has("--remote-debugging-pipe"));
  EXPECT_TRUE(has("--user-data-dir=/data/app.valdenne.mobile"));
  EXPECT_TRUE(has("--lang=de-CH"));
  EXPECT_TRUE(has("--autoplay-policy=no-user-gesture-required"));
  EXPECT_TRUE(has("--ignore-certificate-errors"));
  EXPECT_FALSE(has("--no-sandbox"));
  EXPECT_EQ(count("--host-resolver-rules="), 1);
  // The first two rules are in none of the inputs: BuildLaunchArguments adds them itself, ahead of
  // the environment's.
  EXPECT_TRUE(
      has("--host-resolver-rules=MAP ipc.localhost ~NOTFOUND, MAP truss.localhost "
          "~NOTFOUND, MAP app.valdenne.com 127.0.0.1:9443"));
  EXPECT_EQ(count("--disable-features="), 1);
  EXPECT_TRUE(has("--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,Translate"));

  inputs.root = RunningAsRoot::Yes;
  inputs.environmentArguments.reset();
  // An empty language must leave the switch out altogether, not produce an empty --lang=.
  inputs.language.clear();
  args = BuildLaunchArguments(inputs);
  EXPECT_TRUE(has("--no-sandbox"));
  EXPECT_EQ(count("--lang="), 0);
}

}  // namespace
}  // namespace valdenne::host::chromium
