#include "acl/request_check.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace valdenne::acl {
namespace {

using Verdict = CheckOutcome::Verdict;

const PageOrigin kLocalPage = PageOrigin::Local();
const PageOrigin kRemotePage = PageOrigin::Remote("https://accounts.example.com/signin");

AccessControl ShellAccessControl() {
  return AccessControl(GrantTable{}, BuildPermissionCatalogue());
}

TEST(RefusalMessagesTest, ExactTexts) {
  EXPECT_EQ(NotAllowedMessage("plugin:window|internal_toggle_maximize"),
            "Command plugin:window|internal_toggle_maximize not allowed by ACL");
  EXPECT_EQ(CommandNotFoundMessage("x"), "Command x not found");
  EXPECT_EQ(GroupNotFoundMessage("tray"), "plugin tray not found");
}

TEST(SplitCommandKeyTest, GroupAndApplicationCommands) {
  struct Case {
    const char* key;
    CommandKey::Kind kind;
    const char* group;
    const char* command;
  };
  constexpr auto kGroup = CommandKey::Kind::Group;
  constexpr auto kApp = CommandKey::Kind::Application;
  const Case cases[] = {
      {"plugin:window|set_title", kGroup, "window", "set_title"},
      {"plugin:window", kGroup, "window", ""},
      {"plugin:window|", kGroup, "window", ""},
      {"plugin:a|b|c|d", kGroup, "a", "b"},
      {"plugin:|", kGroup, "", ""},
      {"plugin:", kGroup, "", ""},
      {"plugin:__TRUSS_CHANNEL__|fetch", kGroup, "__TRUSS_CHANNEL__", "fetch"},
      {"plugin", kApp, "", "plugin"},
      {"plugins:x|y", kApp, "", "plugins:x|y"},
      {"PLUGIN:x|y", kApp, "", "PLUGIN:x|y"},
      {" plugin:x|y", kApp, "", " plugin:x|y"},
      {"my_command", kApp, "", "my_command"},
      {"", kApp, "", ""},
  };
  for (const Case& c : cases) {
    CommandKey key = SplitCommandKey(c.key);
    EXPECT_EQ(key.kind, c.kind) << c.key;
    EXPECT_EQ(key.group, c.group) << c.key;
    EXPECT_EQ(key.command, c.command) << c.key;
  }
}

TEST(AccessControlTest, ChannelFetchKeyIsExactlyThirtyCharacters) {
  EXPECT_EQ(kChannelFetchCommand.size(), 30u);
  EXPECT_EQ(SplitCommandKey(kChannelFetchCommand).group, kChannelGroupName);
}

// The outcomes every page sees from the shell's empty grant table, whatever its labels.
TEST(AccessControlTest, EmptyTableOutcomes) {
  struct Case {
    std::string key;
    const PageOrigin& origin;
    Verdict verdict;
  };
  const std::string fetch(kChannelFetchCommand);
  const Case cases[] = {
      {"plugin:window|internal_toggle_maximize", kLocalPage, Verdict::Refused},
      {"plugin:window|internal_toggle_maximize", kRemotePage, Verdict::Refused},
      {"plugin:window|start_dragging", kLocalPage, Verdict::Refused},
      {"plugin:event|listen", kLocalPage, Verdict::Refused},
      {"plugin:path|resolve_directory", kRemotePage, Verdict::Refused},
      {"plugin:tray|new", kLocalPage, Verdict::Refused},  // group not registered
      {"plugin:", kLocalPage, Verdict::Refused},
      {"plugin:|", kLocalPage, Verdict::Refused},
      {fetch, kLocalPage, Verdict::Dispatch},
      {fetch, kRemotePage, Verdict::Dispatch},
      {"plugin:__truss_channel__|fetch", kLocalPage, Verdict::Refused},
      {"plugin:__TRUSS_CHANNEL__|Fetch", kLocalPage, Verdict::Refused},
      {"plugin:__TRUSS_CHANNEL__|FETCH", kRemotePage, Verdict::Refused},
      {"plugin:__TRUSS_CHANNEL__|fetch|x", kLocalPage, Verdict::Refused},
      {"plugin:__TRUSS_CHANNEL__|fetchx", kLocalPage, Verdict::Refused},
      {"plugin:__TRUSS_CHANNEL__|fetch ", kLocalPage, Verdict::Refused},
      {"plugin:__TRUSS_CHANNEL__", kLocalPage, Verdict::Refused},
      {"x", kLocalPage, Verdict::Dispatch},  // the caller answers "Command x not found"
      {"x", kRemotePage, Verdict::Refused},
      {"", kLocalPage, Verdict::Dispatch},
      {"", kRemotePage, Verdict::Refused},
      // Not the group prefix, so an application command, not the channel fetch.
      {"PLUGIN:__TRUSS_CHANNEL__|fetch", kLocalPage, Verdict::Dispatch},
      {"PLUGIN:__TRUSS_CHANNEL__|fetch", kRemotePage, Verdict::Refused},
  };
  const std::pair<const char*, const char*> labels[] = {
      {"main", "main"}, {"", ""}, {"other", "side"}};

  AccessControl acl = ShellAccessControl();
  for (const Case& c : cases) {
    for (const auto& [window, webview] : labels) {
      CheckOutcome outcome = acl.Check(c.key, window, webview, c.origin);
      SCOPED_TRACE(c.key + (c.origin.kind() == PageOrigin::Kind::Local ? " local" : " remote") +
                   " in " + window + "/" + webview);
      EXPECT_EQ(outcome.verdict, c.verdict);
      EXPECT_FALSE(outcome.grants.has_value());
      switch (outcome.verdict) {
        case Verdict::Refused:
          EXPECT_EQ(outcome.refusal, "Command " + c.key + " not allowed by ACL");
          break;
        case Verdict::Dispatch:
          EXPECT_EQ(outcome.refusal, "");
          break;
      }
    }
  }
}

TEST(AccessControlTest, DispatchCarriesTheSplitKey) {
  AccessControl acl = ShellAccessControl();
  CheckOutcome fetch = acl.Check(kChannelFetchCommand, "main", "main", kLocalPage);
  EXPECT_EQ(fetch.key.kind, CommandKey::Kind::Group);
  EXPECT_EQ(fetch.key.group, kChannelGroupName);
  EXPECT_EQ(fetch.key.command, "fetch");

  CheckOutcome app = acl.Check("x", "main", "main", kLocalPage);
  EXPECT_EQ(app.key.kind, CommandKey::Kind::Application);
  EXPECT_EQ(CommandNotFoundMessage(app.key.command), "Command x not found");
}

// A table as a shell that grants something would have it.
class GrantedTableTest : public ::testing::Test {
 protected:
  static CommandGrant Grant(GrantOrigin origin, std::vector<std::string> windows,
                            std::vector<std::string> webviews = {},
                            std::optional<std::uint64_t> scope = std::nullopt) {
    return CommandGrant{std::move(origin), std::move(windows), std::move(webviews), scope};
  }

  Verdict VerdictOf(const GrantTable& table, std::string_view key, std::string_view window,
                    std::string_view webview, const PageOrigin& origin) {
    AccessControl acl(table, PermissionCatalogue{});
    return acl.Check(key, window, webview, origin).verdict;
  }
};

TEST_F(GrantedTableTest, LocalDenyBeatsAllowWhateverItsLabels) {
  const std::string key = "plugin:window|set_title";
  GrantTable table;
  table.allowedCommands[key] = {Grant(GrantOrigin::Local(), {"*"}),
                                Grant(GrantOrigin::Remote("https://*.example.com"), {"*"})};
  table.deniedCommands[key] = {Grant(GrantOrigin::Local(), {"no-such-window"})};

  EXPECT_EQ(VerdictOf(table, key, "main", "main", kLocalPage), Verdict::Refused);
  // The deny entry covers local pages only.
  EXPECT_EQ(VerdictOf(table, key, "main", "main", PageOrigin::Remote("https://a.example.com/")),
            Verdict::Dispatch);
  // Even a deny entry does not stop the channel fetch.
  table.deniedCommands[std::string(kChannelFetchCommand)] = {Grant(GrantOrigin::Local(), {"*"})};
  EXPECT_EQ(VerdictOf(table, kChannelFetchCommand, "main", "main", kLocalPage), Verdict::Dispatch);
}

TEST_F(GrantedTableTest, RemoteDenyOnlyForMatchingUrls) {
  const std::string key = "plugin:window|set_title";
  GrantTable table;
  table.allowedCommands[key] = {Grant(GrantOrigin::Remote("https://*.example.com/*"), {"*"})};
  table.deniedCommands[key] = {Grant(GrantOrigin::Remote("https://bad.example.com/*"), {})};
  EXPECT_EQ(VerdictOf(table, key, "main", "main", PageOrigin::Remote("https://good.example.com/")),
            Verdict::Dispatch);
  EXPECT_EQ(VerdictOf(table, key, "main", "main", PageOrigin::Remote("https://bad.example.com/")),
            Verdict::Refused);
}

TEST_F(GrantedTableTest, RemoteGrantCoversOnlyMatchingRemotePages) {
  const std::string key = "plugin:path|join";
  GrantTable table;
  table.allowedCommands[key] = {Grant(GrantOrigin::Remote("https://*.example.com/*"), {"main"})};
  EXPECT_EQ(VerdictOf(table, key, "main", "x", PageOrigin::Remote("https://a.example.com/p")),
            Verdict::Dispatch);
  EXPECT_EQ(VerdictOf(table, key, "main", "x", PageOrigin::Remote("https://evil.com/")),
            Verdict::Refused);
  EXPECT_EQ(VerdictOf(table, key, "main", "x", kLocalPage), Verdict::Refused);
}

TEST_F(GrantedTableTest, WebviewPatternsOrWindowPatterns) {
  const std::string key = "plugin:webview|webview_size";
  GrantTable table;
  table.allowedCommands[key] = {Grant(GrantOrigin::Local(), {"main"}, {"side-*"})};
  struct Case {
    const char* window;
    const char* webview;
    Verdict verdict;
  };
  const Case cases[] = {
      {"main", "anything", Verdict::Dispatch},  // by window
      {"other", "side-1", Verdict::Dispatch},   // by web view
      {"other", "anything", Verdict::Refused},
      {"Main", "side", Verdict::Refused},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VerdictOf(table, key, c.window, c.webview, kLocalPage), c.verdict)
        << c.window << "/" << c.webview;
  }
}

TEST_F(GrantedTableTest, AppliedGrantsKeepTableOrderAndScopes) {
  const std::string key = "plugin:image|new";
  GrantTable table;
  table.allowedCommands[key] = {Grant(GrantOrigin::Local(), {"main"}, {}, 1),
                                Grant(GrantOrigin::Local(), {"other"}, {}, 2),
                                Grant(GrantOrigin::Remote("https://*"), {"*"}, {}, 3),
                                Grant(GrantOrigin::Local(), {"m*"}, {}, 4)};
  AccessControl acl(table, PermissionCatalogue{});
  CheckOutcome outcome = acl.Check(key, "main", "main", kLocalPage);
  ASSERT_EQ(outcome.verdict, Verdict::Dispatch);
  ASSERT_TRUE(outcome.grants.has_value());
  ASSERT_EQ(outcome.grants->size(), 2u);
  EXPECT_EQ((*outcome.grants)[0].scopeRef, 1u);
  EXPECT_EQ((*outcome.grants)[1].scopeRef, 4u);
}

TEST_F(GrantedTableTest, KeysAreComparedByteForByte) {
  GrantTable table;
  table.allowedCommands["plugin:window|set_title"] = {Grant(GrantOrigin::Local(), {"*"})};
  EXPECT_EQ(VerdictOf(table, "plugin:window|set_title", "main", "main", kLocalPage),
            Verdict::Dispatch);
  EXPECT_EQ(VerdictOf(table, "plugin:window|Set_title", "main", "main", kLocalPage),
            Verdict::Refused);
  EXPECT_EQ(VerdictOf(table, "plugin:window|set_title|x", "main", "main", kLocalPage),
            Verdict::Refused);
}

TEST_F(GrantedTableTest, CheckAppCommandsExaminesLocalApplicationCommands) {
  GrantTable table;
  table.checkAppCommands = true;
  table.allowedCommands["granted_command"] = {Grant(GrantOrigin::Local(), {"main"})};
  EXPECT_EQ(VerdictOf(table, "other_command", "main", "main", kLocalPage), Verdict::Refused);
  EXPECT_EQ(VerdictOf(table, "granted_command", "main", "main", kLocalPage), Verdict::Dispatch);
  EXPECT_EQ(VerdictOf(table, "granted_command", "main", "main", kRemotePage), Verdict::Refused);
}

// Checks from several threads at once see one consistent table (run under
// ThreadSanitizer too).
TEST(AccessControlConcurrencyTest, ParallelChecksAgree) {
  GrantTable table;
  table.allowedCommands["plugin:window|title"] = {
      CommandGrant{GrantOrigin::Local(), {"main"}, {}, std::nullopt}};
  const AccessControl acl(std::move(table), BuildPermissionCatalogue());

  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::vector<int> mistakes(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&acl, &mistakes, t] {
      for (int i = 0; i < kRounds; ++i) {
        const bool ok =
            acl.Check("plugin:window|title", "main", "main", kLocalPage).verdict ==
                Verdict::Dispatch &&
            acl.Check("plugin:window|close", "main", "main", kLocalPage).verdict ==
                Verdict::Refused &&
            acl.Check(kChannelFetchCommand, "main", "main", kRemotePage).verdict ==
                Verdict::Dispatch &&
            acl.Check("x", "main", "main", kRemotePage).refusal == "Command x not allowed by ACL";
        if (!ok) ++mistakes[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mistakes[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace valdenne::acl
