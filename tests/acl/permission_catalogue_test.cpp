#include "acl/permission_catalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace valdenne::acl {
namespace {

using Strings = std::vector<std::string>;

class PermissionCatalogueTest : public ::testing::Test {
 protected:
  const PermissionCatalogue catalogue_ = BuildPermissionCatalogue();

  const CatalogueEntry& Entry(const std::string& key) { return catalogue_.entries.at(key); }

  // The commands of an entry, in catalogue order, read from its "allow-" records.
  Strings Commands(const std::string& key) {
    Strings commands;
    for (const auto& [id, permission] : Entry(key).permissions) {
      if (id.starts_with("allow-")) commands.push_back(permission.allowedCommands.at(0));
    }
    return commands;
  }
};

TEST_F(PermissionCatalogueTest, TenEntriesInKeyOrder) {
  Strings keys;
  for (const auto& [key, entry] : catalogue_.entries) keys.push_back(key);
  EXPECT_EQ(keys, (Strings{"core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                           "core:resources", "core:tray", "core:webview", "core:window"}));
}

TEST_F(PermissionCatalogueTest, CoreReferencesEveryGroupDefaultInOrder) {
  const CatalogueEntry& core = Entry("core");
  EXPECT_TRUE(core.permissions.empty());
  EXPECT_TRUE(core.permissionSets.empty());
  ASSERT_TRUE(core.defaultSet.has_value());
  EXPECT_EQ(core.defaultSet->identifier, "default");
  EXPECT_EQ(core.defaultSet->description, "");
  EXPECT_EQ(core.defaultSet->members,
            (Strings{"core:path:default", "core:event:default", "core:window:default",
                     "core:webview:default", "core:app:default", "core:image:default",
                     "core:resources:default", "core:menu:default", "core:tray:default"}));
  for (const std::string& member : core.defaultSet->members) {
    const std::string entryKey = member.substr(0, member.size() - std::string(":default").size());
    EXPECT_TRUE(Entry(entryKey).defaultSet.has_value()) << member;
  }
}

TEST_F(PermissionCatalogueTest, GroupSizesAndTotals) {
  struct Case {
    const char* key;
    std::size_t commands;
    std::size_t defaults;
  };
  const Case cases[] = {
      {"core:app", 15, 8},   {"core:event", 4, 4},    {"core:image", 5, 5},
      {"core:menu", 22, 22}, {"core:path", 8, 8},     {"core:resources", 1, 1},
      {"core:tray", 12, 12}, {"core:webview", 18, 4}, {"core:window", 78, 28},
  };
  std::size_t commands = 0, records = 0, defaults = 0;
  for (const Case& c : cases) {
    const CatalogueEntry& entry = Entry(c.key);
    EXPECT_EQ(entry.permissions.size(), 2 * c.commands) << c.key;
    EXPECT_EQ(Commands(c.key).size(), c.commands) << c.key;
    ASSERT_TRUE(entry.defaultSet.has_value()) << c.key;
    EXPECT_EQ(entry.defaultSet->members.size(), c.defaults) << c.key;
    commands += Commands(c.key).size();
    records += entry.permissions.size();
    defaults += entry.defaultSet->members.size();
  }
  EXPECT_EQ(commands, 163u);
  EXPECT_EQ(records, 326u);
  EXPECT_EQ(defaults, 92u);
}

TEST_F(PermissionCatalogueTest, EveryRecordAllowsOrDeniesOneCommand) {
  for (const auto& [key, entry] : catalogue_.entries) {
    if (key == "core") continue;
    EXPECT_TRUE(entry.permissionSets.empty()) << key;
    // "allow" sorts before "deny": the first half allows, the second half denies, each
    // half in the same command order.
    const std::size_t half = entry.permissions.size() / 2;
    std::size_t index = 0;
    Strings allowed, denied;
    for (const auto& [id, permission] : entry.permissions) {
      SCOPED_TRACE(key + " " + id);
      EXPECT_EQ(permission.identifier, id);
      EXPECT_FALSE(permission.description || permission.scopes || permission.platforms ||
                   permission.version);
      if (index++ < half) {
        ASSERT_EQ(permission.allowedCommands.size(), 1u);
        EXPECT_TRUE(permission.deniedCommands.empty());
        EXPECT_EQ(id, AllowPermissionId(permission.allowedCommands[0]));
        allowed.push_back(permission.allowedCommands[0]);
      } else {
        ASSERT_EQ(permission.deniedCommands.size(), 1u);
        EXPECT_TRUE(permission.allowedCommands.empty());
        EXPECT_EQ(id, DenyPermissionId(permission.deniedCommands[0]));
        denied.push_back(permission.deniedCommands[0]);
      }
    }
    EXPECT_EQ(allowed, denied) << key;
    EXPECT_EQ(std::set<std::string>(allowed.begin(), allowed.end()).size(), allowed.size());
  }
}

TEST_F(PermissionCatalogueTest, DefaultSetsListAllowRecordsOfTheirOwnEntry) {
  for (const auto& [key, entry] : catalogue_.entries) {
    if (key == "core") continue;
    ASSERT_TRUE(entry.defaultSet.has_value()) << key;
    EXPECT_EQ(entry.defaultSet->identifier, "default");
    EXPECT_EQ(entry.defaultSet->description, "");
    const Strings& members = entry.defaultSet->members;
    EXPECT_EQ(std::set<std::string>(members.begin(), members.end()).size(), members.size()) << key;
    for (const std::string& member : members) {
      EXPECT_TRUE(member.starts_with("allow-")) << key << " " << member;
      EXPECT_TRUE(entry.permissions.contains(member)) << key << " " << member;
    }
  }
}

TEST_F(PermissionCatalogueTest, NamedRecordsAndOrders) {
  const Permission& setTitle = Entry("core:window").permissions.at("allow-set-title");
  EXPECT_EQ(setTitle.allowedCommands, Strings{"set_title"});
  EXPECT_EQ(Entry("core:window").permissions.at("deny-internal-toggle-maximize").deniedCommands,
            Strings{"internal_toggle_maximize"});
  EXPECT_EQ(Entry("core:app").permissions.at("allow-truss-version").allowedCommands,
            Strings{"truss_version"});
  EXPECT_EQ(Entry("core:app").permissions.at("deny-truss-version").deniedCommands,
            Strings{"truss_version"});

  EXPECT_EQ(Entry("core:app").defaultSet->members,
            (Strings{"allow-version", "allow-name", "allow-truss-version", "allow-identifier",
                     "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
                     "allow-supports-multiple-windows"}));
  EXPECT_EQ(Entry("core:event").defaultSet->members,
            (Strings{"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}));
  EXPECT_EQ(Entry("core:webview").defaultSet->members,
            (Strings{"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
                     "allow-internal-toggle-devtools"}));
  EXPECT_EQ(Entry("core:window").defaultSet->members.back(), "allow-internal-toggle-maximize");

  EXPECT_EQ(Commands("core:event"), (Strings{"emit", "emit_to", "listen", "unlisten"}));
  EXPECT_EQ(Commands("core:image"), (Strings{"from_bytes", "from_path", "new", "rgba", "size"}));
  const Strings app = Commands("core:app");
  EXPECT_EQ(Strings(app.end() - 3, app.end()),
            (Strings{"supports_multiple_windows", "truss_version", "version"}));
  // Ordered by identifier, where "-" sorts before letters.
  const Strings menu = Commands("core:menu");
  EXPECT_EQ(Strings(menu.begin() + 13, menu.begin() + 17),
            (Strings{"set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
                     "set_as_windows_menu_for_nsapp"}));
}

}  // namespace
}  // namespace valdenne::acl
