/*
 * Checks how policies and environment variables turn into a runtime folder, a profile folder and
 * an ordered list of channels, and how versions, integrity levels and channels are read. Most
 * tests of the search go through Search, which hands two in-memory maps to ResolveRuntimeSearch as
 * its policy and environment lookups; two tests pass recording lookups instead, to see which names
 * are asked for. Expected GUIDs and the oldest version come from FixedValues. The tests change no
 * shared state, so each can run alone and in any order.
 */
#include "host/webview2_runtime_search.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fixed_values.h"

namespace valdenne::host {
namespace {

using Values = std::map<std::string, std::string, std::less<>>;

// Policies are keyed "Setting" for the user's value named after the program and "Setting:*"
// for the one that applies to every program; "machine/Setting" and "machine/Setting:*" are
// the machine's.
RuntimeSearch Search(const Values& policies, const Values& environment,
                     ProcessElevation elevation = ProcessElevation::Standard) {
  // A missing name gives nullopt, a name with an empty value gives an empty string. The case of
  // the empty variable needs that difference: the search itself has to pass over the empty text
  // and go on to the policy.
  const auto find = [](const Values& values,
                       const std::string& name) -> std::optional<std::string> {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
  return ResolveRuntimeSearch(
      {[&](std::string_view setting, PolicyNames names, PolicyScope scope) {
         // Machine scope with ReleaseChannels looks up "machine/ReleaseChannels"; the user's scope
         // uses the bare setting name.
         const std::string key =
             (scope == PolicyScope::Machine ? "machine/" : "") + std::string(setting);
         std::optional<std::string> value = find(policies, key);
         // The wildcard is tried within the one scope asked for, and only after the program's own
         // value was missing; the order between scopes is left to ResolveRuntimeSearch.
         // ProgramOnly never looks at a ":*" entry, which is why the UserDataFolder:* rows below
         // expect no profile.
         switch (names) {
           case PolicyNames::ProgramThenWildcard:
             if (!value) value = find(policies, key + ":*");
             break;
           case PolicyNames::ProgramOnly:
             break;
         }
         return value;
       },
       [&](std::string_view variable) { return find(environment, std::string(variable)); }},
      elevation);
}

// The digits in a channel list follow the same stable-first order, 0 for S up to 3 for C: "3, 0"
// gives {S, C} and "2" gives {D}.
constexpr auto S = ReleaseChannel::Stable;
constexpr auto B = ReleaseChannel::Beta;
constexpr auto D = ReleaseChannel::Dev;
constexpr auto C = ReleaseChannel::Canary;

// The list chooses which channels take part and the search kind chooses the direction, each
// resolved by itself. In the row that mixes sources, the variable "0,3" replaces the policy's
// "1,2" and leaves S and C, then the policy's kind 1 still applies and turns them into {C, S}.
TEST(RuntimeSearchTest, ChannelsAndTheirOrder) {
  const struct {
    const char* why;
    Values policies;
    Values environment;
    std::vector<ReleaseChannel> expected;
  } cases[] = {
      {"nothing set: most stable first", {}, {}, {S, B, D, C}},
      {"listed channels keep the stable-first order",
       {},
       {{"WEBVIEW2_RELEASE_CHANNELS", "3, 0"}},
       {S, C}},
      {"a list naming no channel is ignored",
       {},
       {{"WEBVIEW2_RELEASE_CHANNELS", "7,x"}},
       {S, B, D, C}},
      {"least stable first", {}, {{"WEBVIEW2_CHANNEL_SEARCH_KIND", "1"}}, {C, D, B, S}},
      {"the older preference", {}, {{"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", "1"}}, {C, D, B, S}},
      {"the search kind wins over the older preference",
       {},
       {{"WEBVIEW2_CHANNEL_SEARCH_KIND", "0"}, {"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", "1"}},
       {S, B, D, C}},
      {"the environment wins over a policy, setting by setting",
       {{"ReleaseChannels", "1,2"}, {"ChannelSearchKind", "1"}},
       {{"WEBVIEW2_RELEASE_CHANNELS", "0,3"}},
       {C, S}},
      {"a policy for every program counts", {{"ReleaseChannels:*", "2"}}, {}, {D}},
      {"an empty variable leaves the policy's value",
       {{"ReleaseChannels", "2"}},
       {{"WEBVIEW2_RELEASE_CHANNELS", ""}},
       {D}},
  };
  // Whole vectors are compared, so a right set in a wrong order fails too.
  for (const auto& c : cases) {
    EXPECT_EQ(Search(c.policies, c.environment).channels, c.expected) << c.why;
  }
}

// Folder and profile follow the same precedence but for one rule: the browser folder falls back to
// a policy for every program, the profile folder does not. The relative "runtime" is expected back
// unchanged, so turning it into a full path is no part of this step.
TEST(RuntimeSearchTest, ImposedValuesComeFromTheEnvironmentThenPolicy) {
  using Imposed = std::optional<std::string>;
  const struct {
    const char* why;
    Values policies;
    Values environment;
    // An empty optional, written {} or nullopt in the rows, means that nothing is imposed, which
    // is not the same as an empty path.
    Imposed folder, data;
  } cases[] = {
      {"nothing set", {}, {}, {}, {}},
      {"from the environment",
       {},
       {{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "runtime"},
        {"WEBVIEW2_USER_DATA_FOLDER", "C:\\Data"}},
       "runtime",
       "C:\\Data"},
      {"the environment wins over the program's policy",
       {{"BrowserExecutableFolder", "D:\\Fixed"}, {"UserDataFolder", "E:\\Profiles"}},
       {{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "runtime"},
        {"WEBVIEW2_USER_DATA_FOLDER", "C:\\Data"}},
       "runtime",
       "C:\\Data"},
      {"the program's policy where no variable is set",
       {{"BrowserExecutableFolder", "D:\\Fixed"}, {"UserDataFolder", "E:\\Profiles"}},
       {},
       "D:\\Fixed",
       "E:\\Profiles"},
      {"a policy for every program, never for the profile folder",
       {{"BrowserExecutableFolder:*", "D:\\Fixed"}, {"UserDataFolder:*", "E:\\Shared"}},
       {},
       "D:\\Fixed",
       std::nullopt},
  };
  for (const auto& c : cases) {
    const RuntimeSearch search = Search(c.policies, c.environment);
    EXPECT_EQ(search.browserExecutableFolder, c.folder) << c.why;
    EXPECT_EQ(search.userDataFolder, c.data) << c.why;
  }
}

// The runtime applies WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS itself; read here as well, it
// would reach the runtime twice. Microsoft's loader reads neither it nor a policy of it.
TEST(RuntimeSearchTest, BrowserArgumentsAreNeverAskedFor) {
  // The variable lookup answers nothing, so the search goes on to the policies and names of both
  // kinds are recorded. The policy lookup answers everything with the same text; the result of the
  // search is of no interest here.
  std::vector<std::string> asked;
  ResolveRuntimeSearch(
      {[&](std::string_view setting, PolicyNames, PolicyScope) -> std::optional<std::string> {
         asked.emplace_back(setting);
         return "--lang=de";
       },
       [&](std::string_view variable) -> std::optional<std::string> {
         asked.emplace_back(variable);
         return std::nullopt;
       }},
      ProcessElevation::Standard);
  // A substring is looked for in both spellings, the policy's and the variable's, so a prefix such
  // as WEBVIEW2_ can't hide the name.
  for (const std::string& name : asked) {
    EXPECT_EQ(name.find("AdditionalBrowserArguments"), std::string::npos);
    EXPECT_EQ(name.find("ADDITIONAL_BROWSER_ARGUMENTS"), std::string::npos);
  }
  // Without this check the loop above would also pass over an empty list.
  EXPECT_FALSE(asked.empty());
}

// Microsoft's loader compares the label's RID with High's; an unreadable level is taken as
// elevated, the safe side.
TEST(RuntimeSearchTest, HighIntegrityAndAboveOrUnknownIsElevated) {
  using enum ProcessElevation;
  // 0x2FFF and 0x3000 pin the boundary: the first is still standard, the second already elevated.
  // Values between the round levels, such as 0x2100, go by the same comparison.
  const struct {
    std::optional<std::uint32_t> rid;
    ProcessElevation expected;
  } cases[] = {
      {0x0000, Standard}, {0x1000, Standard},       {0x2000, Standard}, {0x2100, Standard},
      {0x2FFF, Standard}, {0x3000, Elevated},       {0x3100, Elevated}, {0x4000, Elevated},
      {0x5000, Elevated}, {std::nullopt, Elevated},
  };
  for (const auto& c : cases) {
    // The substitute number serves the failure message alone; the function under test receives the
    // empty optional itself.
    EXPECT_EQ(ElevationOfIntegrityLevel(c.rid), c.expected) << c.rid.value_or(0xFFFFFFFF);
  }
}

// Elevated, only the machine's policies count: a variable or a user's policy, which any
// process of the user can set, names neither the runtime's folder, nor the profile, nor the
// channels. A standard user's process takes the variable, then the machine's policy, then
// the user's.
TEST(RuntimeSearchTest, AnElevatedProcessTakesTheMachinesPoliciesAlone) {
  using Imposed = std::optional<std::string>;
  // Each row states one outcome for each elevation from the same input, so the difference between
  // the two is what elevation takes away.
  struct Outcome {
    Imposed folder, data;
    std::vector<ReleaseChannel> channels;
  };
  // Where the variable says "0" and the machine's policy "2", a standard process takes the
  // variable and gets {S}; an elevated one never considers the variable and gets {D}.
  const struct {
    const char* why;
    Values policies;
    Values environment;
    Outcome standard, elevated;
  } cases[] = {
      {"variables",
       {},
       {{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "runtime"},
        {"WEBVIEW2_USER_DATA_FOLDER", "C:\\Data"},
        {"WEBVIEW2_RELEASE_CHANNELS", "2"},
        {"WEBVIEW2_CHANNEL_SEARCH_KIND", "1"}},
       {"runtime", "C:\\Data", {D}},
       {{}, {}, {S, B, D, C}}},
      {"the older preference variable",
       {},
       {{"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", "1"}},
       {{}, {}, {C, D, B, S}},
       {{}, {}, {S, B, D, C}}},
      {"the user's policies",
       {{"BrowserExecutableFolder:*", "D:\\Fixed"},
        {"UserDataFolder", "E:\\Profiles"},
        {"ReleaseChannels", "1"}},
       {},
       {"D:\\Fixed", "E:\\Profiles", {B}},
       {{}, {}, {S, B, D, C}}},
      {"the machine's policies, at every level",
       {{"machine/BrowserExecutableFolder", "D:\\Fixed"},
        {"machine/UserDataFolder", "E:\\Profiles"},
        {"machine/ReleaseChannels:*", "1,3"},
        {"machine/ChannelSearchKind", "1"}},
       {},
       {"D:\\Fixed", "E:\\Profiles", {C, B}},
       {"D:\\Fixed", "E:\\Profiles", {C, B}}},
      {"the machine's policy where the variable is passed over",
       {{"machine/ReleaseChannels", "2"}},
       {{"WEBVIEW2_RELEASE_CHANNELS", "0"}},
       {{}, {}, {S}},
       {{}, {}, {D}}},
      {"the machine's policy before the user's, and the user's for every program after it",
       {{"machine/ReleaseChannels:*", "2"}, {"ReleaseChannels", "3"}, {"UserDataFolder", "E:\\U"}},
       {},
       {{}, "E:\\U", {D}},
       {{}, {}, {D}}},
      {"the machine's profile policy for every program counts no more than the user's",
       {{"machine/UserDataFolder:*", "E:\\Shared"}},
       {},
       {{}, {}, {S, B, D, C}},
       {{}, {}, {S, B, D, C}}},
  };
  for (const auto& c : cases) {
    // The list of pairs lives until the loop ends, so the bound references to its copied outcomes
    // stay valid in the body.
    for (const auto& [elevation, expected] : {std::pair{ProcessElevation::Standard, c.standard},
                                              std::pair{ProcessElevation::Elevated, c.elevated}}) {
      // Adds the row and the elevation to a failure of any check in this scope, which is why those
      // checks carry no text of their own.
      SCOPED_TRACE(std::string(c.why) +
                   (elevation == ProcessElevation::Standard ? ", standard" : ", elevated"));
      const RuntimeSearch search = Search(c.policies, c.environment, elevation);
      EXPECT_EQ(search.browserExecutableFolder, expected.folder);
      EXPECT_EQ(search.userDataFolder, expected.data);
      EXPECT_EQ(search.channels, expected.channels);
    }
  }
}

// Not asked at all, rather than asked and ignored: an elevated lookup reads no variable and
// no key of the user's.
TEST(RuntimeSearchTest, AnElevatedLookupAsksNoVariableAndNoUserPolicy) {
  // Each policy question is stored with its scope, so a single one in the user's scope would show
  // up as "user/...". The variable lookup does have an answer to give, and a call to it would
  // leave the variable's name in the list.
  std::vector<std::string> asked;
  ResolveRuntimeSearch(
      {[&](std::string_view setting, PolicyNames, PolicyScope scope) -> std::optional<std::string> {
         asked.push_back((scope == PolicyScope::Machine ? "machine/" : "user/") +
                         std::string(setting));
         return std::nullopt;
       },
       [&](std::string_view variable) -> std::optional<std::string> {
         asked.emplace_back(variable);
         return "1";
       }},
      ProcessElevation::Elevated);
  // Order and number are compared as well, so moving or repeating a lookup fails here even where
  // the result would be the same. As no policy answers, the questions run on to the older
  // preference.
  EXPECT_EQ(asked,
            (std::vector<std::string>{"machine/BrowserExecutableFolder", "machine/UserDataFolder",
                                      "machine/ReleaseChannels", "machine/ChannelSearchKind",
                                      "machine/ReleaseChannelPreference"}));
}

// The search kind turns round the channels but not the scopes: "0,2" with kind 1 gives D before S,
// and each of them still lists the machine's registration before the user's.
TEST(RuntimeSearchTest, EachChannelIsLookedForPerMachineThenPerUser) {
  using enum RegistrationScope;
  EXPECT_EQ(RegistrationsToSearch(Search(
                {}, {{"WEBVIEW2_RELEASE_CHANNELS", "0,2"}, {"WEBVIEW2_CHANNEL_SEARCH_KIND", "1"}})),
            (std::vector<RuntimeRegistration>{{D, Machine}, {D, User}, {S, Machine}, {S, User}}));
}

// The version is read from the text after the last separator, backslash or slash, or from the
// whole text if there is none.
TEST(RuntimeSearchTest, RegisteredFoldersNameTheirVersionLast) {
  const RuntimeVersion expected = {143, 0, 3650, 58};
  for (const char* folder :
       {"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\143.0.3650.58",
        "Z:/runtimes/143.0.3650.58", "143.0.3650.58"}) {
    // An empty optional never equals a version, so this one comparison also covers a folder in
    // which no version was found.
    EXPECT_EQ(VersionOfRuntimeFolder(folder), expected) << folder;
  }
  // A trailing separator names no version, as Microsoft's loader has it.
  for (const char* folder :
       {"", "\\", "C:\\EdgeWebView\\Application", "C:\\143.0.3650.58\\x64",
        "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\143.0.3650.58\\",
        "C:\\EdgeWebView\\143.0.3650.58\\\\", "Z:/runtimes/143.0.3650.58/"}) {
    // A version further up the path doesn't count: "C:\\143.0.3650.58\\x64" ends in x64 and so has
    // none.
    EXPECT_FALSE(VersionOfRuntimeFolder(folder)) << folder;
  }
}

// Reading a version and accepting it are separate steps: ParseRuntimeVersion judges the form
// alone, IsUsableRuntimeVersion compares with the oldest version allowed.
TEST(RuntimeSearchTest, VersionsAreFourNumbersFrom86_0_616_0On) {
  EXPECT_EQ(ParseRuntimeVersion("143.0.3650.58"), (RuntimeVersion{143, 0, 3650, 58}));
  // A part has to be plain digits within 32 bits: 4294967296 is one more than the largest such
  // number. Spaces, signs, empty parts and a fifth part are refused rather than skipped.
  for (const char* text :
       {"", "143.0.3650", "143.0.3650.58.1", "143.0.3650.x", "143..3650.58", " 143.0.3650.58",
        "143.0.3650.58 beta", "-1.0.0.0", "4294967296.0.0.0"}) {
    EXPECT_FALSE(ParseRuntimeVersion(text)) << text;
  }
  // A missing key makes at() throw, which fails this test. That also happens when the values file
  // couldn't be read, since FixedValues then returns an empty object.
  const std::optional<RuntimeVersion> oldest = ParseRuntimeVersion(
      valdenne::testing::FixedValues().at("oldestRuntimeVersion").get<std::string>());
  // Ends the test here, because the lines below dereference the value.
  ASSERT_TRUE(oldest);
  EXPECT_TRUE(IsUsableRuntimeVersion(*oldest));
  // The first part decides: 143 is above the oldest version's, so the zeros after it don't matter.
  EXPECT_TRUE(IsUsableRuntimeVersion({143, 0, 0, 0}));
  // Just below the oldest: its last non-zero part one less, the parts after it at their top.
  RuntimeVersion below = *oldest;
  std::size_t last = below.size() - 1;
  while (last > 0 && below[last] == 0) --last;
  --below[last];
  for (std::size_t i = last + 1; i < below.size(); ++i) below[i] = UINT32_MAX;
  EXPECT_FALSE(IsUsableRuntimeVersion(below));
  // Larger later parts don't make up for a smaller first one, so the parts can't be compared each
  // by itself.
  EXPECT_FALSE(IsUsableRuntimeVersion({85, 9, 9999, 9}));
}

TEST(RuntimeSearchTest, ChannelsHaveTheirClientGuidAndSuffix) {
  const nlohmann::json& guids = valdenne::testing::FixedValues().at("channelGuids");
  EXPECT_EQ(ChannelClientGuid(S), guids.at("stable").get<std::string>());
  EXPECT_EQ(ChannelClientGuid(B), guids.at("beta").get<std::string>());
  EXPECT_EQ(ChannelClientGuid(D), guids.at("dev").get<std::string>());
  EXPECT_EQ(ChannelClientGuid(C), guids.at("canary").get<std::string>());
  // The suffix brings its own leading space, so it can be appended straight to a version; for
  // stable there is nothing to append.
  EXPECT_EQ(ChannelVersionSuffix(S), "");
  EXPECT_EQ(ChannelVersionSuffix(D), " dev");
}

}  // namespace
}  // namespace valdenne::host
