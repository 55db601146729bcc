// Runs bridge_page_test.js against the scripts as the shell renders them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "bridge/script_set.h"
#include "bridge/standard_groups.h"
#include "tests/bridge/node_runner.h"
#include "tests/bridge/transport_fixture.h"

namespace valdenne::bridge {
namespace {

// Renders one full script set for the given settings and writes each script to its own file in
// dir. The names are padded to two digits, 00.js, 01.js and so on, so sorting by name gives the
// order of registration as long as there are fewer than 100 entries. ASSERT_TRUE leaves only this
// function, so after a failed build the calling test still goes on, with an empty directory.
void WriteSet(const std::filesystem::path& dir, const config::SecuritySettings& security) {
  std::filesystem::create_directories(dir);
  const std::string transport = RenderTransportScript(testing::TestKey(), CurrentPlatformValues());
  CommandRouter router;
  RegisterStandardGroups(router, std::make_shared<ChannelDataQueue>(), CurrentPlatformValues());
  const std::vector<BridgeScript> groupScripts = router.InitScripts();
  Result<BridgeScriptSet> set =
      BuildBridgeScriptSet({transport, "main", "main", security, UseHttpsScheme::No, groupScripts});
  ASSERT_TRUE(set);
  // As the web-view layer registers them: the web-message script first.
  std::vector<std::string> entries = {std::string(WebMessageScript())};
  for (const BridgeScript& script : *set) entries.push_back(script.text);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string name = (i < 10 ? "0" : "") + std::to_string(i) + ".js";
    std::ofstream(dir / name, std::ios::binary) << entries[i];
  }
}

TEST(BridgePageTest, RenderedScriptsBehaveInAPage) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("valdenne-bridge-page-" + std::to_string(getpid()));
  WriteSet(dir / "standard", {});
  config::SecuritySettings isolation;
  isolation.bridgePattern = config::BridgePattern::Isolation;
  WriteSet(dir / "isolation", isolation);

  const PlatformValues platform = CurrentPlatformValues();
  testing::NodeResult result =
      testing::RunTestFile(VALDENNE_BRIDGE_PAGE_TEST,
                           {"VALDENNE_BRIDGE_SCRIPTS=" + dir.string(),
                            "VALDENNE_BRIDGE_KEY=" + testing::TestKey().text(),
                            "VALDENNE_PATH_SEP=" + std::string(platform.pathSeparator),
                            "VALDENNE_PATH_DELIMITER=" + std::string(platform.pathDelimiter)});
  // Removed before the check, which needs only the output held in memory, so a failing run leaves
  // no files behind either.
  std::filesystem::remove_all(dir);
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

}  // namespace
}  // namespace valdenne::bridge
