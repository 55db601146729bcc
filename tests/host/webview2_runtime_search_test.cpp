#include "host/webview2_runtime_search.h"

#include <gtest/gtest.h>

#include <map>

namespace valdenne::host {
namespace {

using Values = std::map<std::string, std::string, std::less<>>;

RuntimeSearch Search(const Values& policies, const Values& environment) {
  const auto reader = [](const Values& values) {
    return [&values](std::string_view name) -> std::optional<std::string> {
      auto found = values.find(name);
      if (found == values.end()) return std::nullopt;
      return found->second;
    };
  };
  return ResolveRuntimeSearch({reader(policies), reader(environment)});
}

constexpr auto S = ReleaseChannel::Stable;
constexpr auto B = ReleaseChannel::Beta;
constexpr auto D = ReleaseChannel::Dev;
constexpr auto C = ReleaseChannel::Canary;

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
      {"a policy wins over the environment",
       {{"ReleaseChannels", "1,2"}, {"ChannelSearchKind", "0"}},
       {{"WEBVIEW2_RELEASE_CHANNELS", "0"}, {"WEBVIEW2_CHANNEL_SEARCH_KIND", "1"}},
       {B, D}},
      {"an empty policy leaves the environment's value",
       {{"ReleaseChannels", ""}},
       {{"WEBVIEW2_RELEASE_CHANNELS", "2"}},
       {D}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Search(c.policies, c.environment).channels, c.expected) << c.why;
  }
}

TEST(RuntimeSearchTest, FoldersComeFromPolicyThenEnvironment) {
  RuntimeSearch none = Search({}, {});
  EXPECT_FALSE(none.browserExecutableFolder);
  EXPECT_FALSE(none.userDataFolder);

  RuntimeSearch fromEnvironment = Search({}, {{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "runtime"},
                                              {"WEBVIEW2_USER_DATA_FOLDER", "C:\\Data"}});
  EXPECT_EQ(fromEnvironment.browserExecutableFolder, "runtime");
  EXPECT_EQ(fromEnvironment.userDataFolder, "C:\\Data");

  RuntimeSearch fromPolicy =
      Search({{"BrowserExecutableFolder", "D:\\Fixed"}, {"UserDataFolder", "E:\\Profiles"}},
             {{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "runtime"},
              {"WEBVIEW2_USER_DATA_FOLDER", "C:\\Data"}});
  EXPECT_EQ(fromPolicy.browserExecutableFolder, "D:\\Fixed");
  EXPECT_EQ(fromPolicy.userDataFolder, "E:\\Profiles");
}

TEST(RuntimeSearchTest, VersionsAreFourNumbersFrom86_0_616_0On) {
  EXPECT_EQ(ParseRuntimeVersion("143.0.3650.58"), (RuntimeVersion{143, 0, 3650, 58}));
  for (const char* text :
       {"", "143.0.3650", "143.0.3650.58.1", "143.0.3650.x", "143..3650.58", " 143.0.3650.58",
        "143.0.3650.58 beta", "-1.0.0.0", "4294967296.0.0.0"}) {
    EXPECT_FALSE(ParseRuntimeVersion(text)) << text;
  }
  EXPECT_TRUE(IsUsableRuntimeVersion({86, 0, 616, 0}));
  EXPECT_TRUE(IsUsableRuntimeVersion({143, 0, 0, 0}));
  EXPECT_FALSE(IsUsableRuntimeVersion({86, 0, 615, 99}));
  EXPECT_FALSE(IsUsableRuntimeVersion({85, 9, 9999, 9}));
}

TEST(RuntimeSearchTest, ChannelsHaveTheirClientGuidAndSuffix) {
  EXPECT_EQ(ChannelClientGuid(S), "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}");
  EXPECT_EQ(ChannelClientGuid(C), "{65C35B14-6C1D-4122-AC46-7148CC9D6497}");
  EXPECT_EQ(ChannelVersionSuffix(S), "");
  EXPECT_EQ(ChannelVersionSuffix(D), " dev");
}

}  // namespace
}  // namespace valdenne::host
