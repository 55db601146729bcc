/*
 * Checks the list of scripts that a page gets before its own code runs: their order, their marks,
 * that each is valid JavaScript, and how the security settings change them. Render goes through
 * the same steps for each test: the transport script is rendered with the test key, the groups are
 * registered on a router, and both go into BuildBridgeScriptSet. Several tests address entries by
 * index, so the order fixed by the first test is what the others rely on.
 */
#include "bridge/script_set.h"

#include <gtest/gtest.h>

#include "bridge/names.h"
#include "bridge/standard_groups.h"
#include "tests/bridge/node_runner.h"
#include "tests/bridge/transport_fixture.h"

namespace valdenne::bridge {
namespace {

struct RenderedSet {
  std::string transport;
  std::vector<BridgeScript> groupScripts;
  BridgeScriptSet set;
};

// Uses EXPECT_TRUE because the ASSERT macros return without a value and can't be used in a
// function that returns one. If the build fails, the set stays empty, so callers must check the
// size before indexing where that matters.
RenderedSet Render(const config::SecuritySettings& security,
                   UseHttpsScheme https = UseHttpsScheme::No) {
  RenderedSet rendered;
  rendered.transport = RenderTransportScript(testing::TestKey(), CurrentPlatformValues());
  CommandRouter router;
  RegisterStandardGroups(router, std::make_shared<ChannelDataQueue>(), CurrentPlatformValues());
  rendered.groupScripts = router.InitScripts();
  Result<BridgeScriptSet> set = BuildBridgeScriptSet(
      {rendered.transport, "main", "main", security, https, rendered.groupScripts});
  EXPECT_TRUE(set);
  if (set) rendered.set = std::move(*set);
  return rendered;
}

TEST(BridgeScriptSetTest, HasTheEntriesInOrderWithTheirMarks) {
  const RenderedSet rendered = Render({});
  // Both sizes are asserted first, since the checks after them index into the set. Four fixed
  // entries and three group scripts make seven.
  ASSERT_EQ(rendered.groupScripts.size(), 3u);  // path, event, window
  ASSERT_EQ(rendered.set.size(), 7u);
  EXPECT_NE(rendered.set[0].text.find("'isTrussShell'"), std::string::npos);
  EXPECT_EQ(rendered.set[1].text, rendered.transport);
  EXPECT_NE(rendered.set[2].text.find("'metadata'"), std::string::npos);
  EXPECT_NE(rendered.set[3].text.find("'__TRUSS_PATTERN__'"), std::string::npos);
  EXPECT_NE(rendered.set[4].text.find("'path'"), std::string::npos);
  EXPECT_NE(rendered.set[5].text.find("'__TRUSS_EVENT_GROUP__'"), std::string::npos);
  EXPECT_NE(rendered.set[6].text.find("data-truss-drag-region"), std::string::npos);
  // The group scripts take places 4 to 6, and each is wrapped in a function of its own, so their
  // local names do not meet.
  for (std::size_t i = 4; i < 7; ++i) {
    EXPECT_TRUE(rendered.set[i].text.starts_with("(function () { ")) << i;
    EXPECT_TRUE(rendered.set[i].text.ends_with(" })();")) << i;
  }
  for (const BridgeScript& script : rendered.set) {
    EXPECT_EQ(script.mainFrameOnly, MainFrameOnly::Yes);
  }
}

// Every entry must run in a page: a syntax error in one would cost the page its bridge.
TEST(BridgeScriptSetTest, EveryEntryIsJavaScriptWithNoPlaceholderLeft) {
  config::SecuritySettings frozen;
  frozen.freezeObjectPrototype = true;
  for (const RenderedSet& rendered : {Render({}), Render(frozen, UseHttpsScheme::Yes)}) {
    // The web-message script is not part of the set but is loaded with it, so it is checked
    // alongside.
    std::vector<std::string> entries = {std::string(WebMessageScript())};
    for (const BridgeScript& script : rendered.set) entries.push_back(script.text);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      SCOPED_TRACE("entry " + std::to_string(i));
      // The syntax check alone would miss a forgotten substitution: RenderTemplate leaves unknown
      // placeholders as they are, and a name such as __TEMPLATE_os__ is a valid JavaScript
      // identifier.
      EXPECT_EQ(entries[i].find("__TEMPLATE_"), std::string::npos);
      EXPECT_EQ(entries[i].find("__RAW_"), std::string::npos);
      testing::NodeResult checked = testing::CheckSyntax(entries[i]);
      EXPECT_EQ(checked.exitCode, 0) << checked.output;
    }
  }
}

TEST(BridgeScriptSetTest, OnlyTheTransportScriptHoldsTheKey) {
  const RenderedSet rendered = Render({});
  const std::string key = testing::TestKey().text();
  EXPECT_NE(rendered.transport.find(key), std::string::npos);
  EXPECT_EQ(std::string(WebMessageScript()).find(key), std::string::npos);
  for (std::size_t i = 0; i < rendered.set.size(); ++i) {
    // True for entry 1, the transport script, and false for every other, so a key that turns up in
    // a further script fails here with its index.
    EXPECT_EQ(rendered.set[i].text.find(key) != std::string::npos, i == 1) << i;
  }
}

TEST(BridgeScriptSetTest, TransportUsesTheSharedNames) {
  const std::string transport = RenderTransportScript(testing::TestKey(), CurrentPlatformValues());
  // The native side and the script must agree on these names. Searching for the constants catches
  // a rename made on one side only.
  for (std::string_view name : {kBridgeObjectName, kKeyMember, kCallbackHeader, kErrorHeader,
                                kInvokeKeyHeader, kResponseKindHeader}) {
    EXPECT_NE(transport.find(name), std::string::npos) << name;
  }
  const RenderedSet rendered = Render({});
  EXPECT_NE(rendered.set[3].text.find(kEventListenersFunctionName), std::string::npos);
  EXPECT_NE(rendered.set[5].text.find(kEventListenersObjectName), std::string::npos);
}

TEST(BridgeScriptSetTest, SecuritySettingsShapeTheCore) {
  config::SecuritySettings frozen;
  frozen.freezeObjectPrototype = true;
  const std::string plain = Render({}).set[3].text;
  const std::string hardened = Render(frozen, UseHttpsScheme::Yes).set[3].text;
  EXPECT_EQ(plain.find("Object.freeze(Object.prototype)"), std::string::npos);
  // Prototype freezing runs before any other part.
  EXPECT_LT(hardened.find("Object.freeze(Object.prototype)"), hardened.find("__TRUSS_PATTERN__"));
  // The closing quote is part of the search, so the text for https can't pass as the one for http.
  EXPECT_NE(plain.find("JSON.parse('\"http\"')"), std::string::npos);
  EXPECT_NE(hardened.find("JSON.parse('\"https\"')"), std::string::npos);
}

TEST(BridgeScriptSetTest, LabelsThatAreNotUtf8FailTheBuild) {
  const std::string transport = RenderTransportScript(testing::TestKey(), CurrentPlatformValues());
  const config::SecuritySettings security;
  // The two labels are spoiled one at a time, to show that each is checked. The first has a stray
  // byte after valid text, the second is a lead byte with nothing after it.
  EXPECT_FALSE(BuildBridgeScriptSet({transport, "main\xFF", "main", security}));
  EXPECT_FALSE(BuildBridgeScriptSet({transport, "main", "\xC0", security}));
}

}  // namespace
}  // namespace valdenne::bridge
