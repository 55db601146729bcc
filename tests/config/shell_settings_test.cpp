/*
 * Builds the shell's settings from an empty asset table and compares them with the exact values
 * the product ships. The fixture builds them afresh for each test, so no test sees another's
 * changes. A helper checks the window fields that the configured main window shares with a default
 * WindowSpec, and the two window tests add their own title, size and limits. The asset table's
 * lookup rules get a separate test with a small table, since the shell's own table is empty.
 */
#include <gtest/gtest.h>

#include <variant>

#include "config/build_settings.h"
#include "config/default_icon.h"

namespace valdenne::config {
namespace {

class ShellSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<ShellSettings> built = BuildShellSettings(AssetTable());
    // A fatal failure in SetUp keeps the test body from running, so tests never read settings that
    // failed to build.
    ASSERT_TRUE(built.ok()) << built.error().message;
    // Calling value() on the moved Result lets the settings be moved out instead of copied.
    settings_ = std::move(built).value();
  }
  ShellSettings settings_;
};

TEST_F(ShellSettingsTest, ProductIdentityAndPackageInfo) {
  EXPECT_EQ(settings_.appName, "Valdenne");
  EXPECT_EQ(settings_.appVersion, "1.0.0");
  EXPECT_EQ(settings_.appIdentifier, "app.valdenne.mobile");

  const PackageInfo& package = settings_.packageInfo;
  EXPECT_EQ(package.name, "Valdenne");
  // The outer parentheses are needed because the preprocessor would otherwise split the macro
  // argument at the commas inside the braces.
  EXPECT_EQ(package.version, (AppVersion{1, 0, 0, "", ""}));
  EXPECT_EQ(package.authors, "Quillmere");
  EXPECT_EQ(package.description, "Valdenne native shell");
  EXPECT_EQ(package.packageName, "valdenne");
}

TEST_F(ShellSettingsTest, FrontendOriginIsAnHttpsOriginWithRootPath) {
  ASSERT_TRUE(settings_.frontendOrigin.has_value());
  const boost::urls::url& origin = *settings_.frontendOrigin;
  // The stored text ends in a slash, so it differs from a browser's Origin header, which has no
  // path.
  EXPECT_EQ(origin.buffer(), "https://app.valdenne.com/");
  EXPECT_EQ(origin.scheme(), "https");
  EXPECT_EQ(origin.encoded_path(), "/");
  EXPECT_FALSE(origin.has_query());
  EXPECT_FALSE(origin.has_fragment());
}

TEST_F(ShellSettingsTest, BridgeIsLockedDownAndNothingIsGranted) {
  EXPECT_FALSE(settings_.securitySettings.contentSecurityPolicy.has_value());
  EXPECT_FALSE(settings_.securitySettings.freezeObjectPrototype);
  EXPECT_EQ(settings_.securitySettings.bridgePattern, BridgePattern::Brownfield);
  EXPECT_FALSE(settings_.exposeGlobalBridgeObject);
  EXPECT_TRUE(std::holds_alternative<DownloadBootstrapper>(settings_.webviewInstallMode));
  EXPECT_TRUE(settings_.pluginSettings.empty());

  const acl::GrantTable& grants = settings_.grantTable;
  EXPECT_TRUE(grants.allowedCommands.empty());
  EXPECT_TRUE(grants.deniedCommands.empty());
  EXPECT_TRUE(grants.commandScopes.empty());
  EXPECT_TRUE(grants.globalScopes.empty());
  EXPECT_FALSE(grants.checkAppCommands);
  // The catalogue is filled even though the grants above are empty: knowing a permission doesn't
  // grant it.
  EXPECT_EQ(settings_.permissionCatalogue.entries.size(), 10u);
}

TEST_F(ShellSettingsTest, NoCompiledInContent) {
  EXPECT_TRUE(settings_.assetTable.empty());
  // With no files in the table, the usual spellings of the start page, including the empty path
  // and a bare slash, must all miss.
  for (const char* path : {"index.html", "/index.html", "", "/", "assets/app.js"}) {
    EXPECT_FALSE(settings_.assetTable.Find(path).has_value()) << path;
  }
  EXPECT_FALSE(settings_.applicationIcon.has_value());
  // Comparing addresses instead of contents shows that the settings refer to the shared icon
  // pixels and don't hold a copy.
  EXPECT_EQ(settings_.defaultWindowIcon.rgba.data(), DefaultWindowIcon().rgba.data());
}

TEST_F(ShellSettingsTest, BundleDefaultsForOtherSystems) {
  const BundleSettings& bundle = settings_.bundleSettings;
  EXPECT_EQ(bundle.macOSMinimumSystemVersion, "10.13");
  EXPECT_EQ(bundle.iOSMinimumSystemVersion, "14.0");
  EXPECT_EQ(bundle.rpmRelease, "1");
  EXPECT_EQ(bundle.dmgWindowSize.width, 660u);
  EXPECT_EQ(bundle.dmgWindowSize.height, 400u);
  EXPECT_EQ(bundle.dmgAppPosition.x, 180u);
  EXPECT_EQ(bundle.dmgAppPosition.y, 170u);
  EXPECT_EQ(bundle.dmgApplicationFolderPosition.x, 480u);
  EXPECT_EQ(bundle.dmgApplicationFolderPosition.y, 170u);
  EXPECT_EQ(bundle.androidMinSdkVersion, 24u);
}

TEST(AssetTableTest, FindsOnlyWhatItHolds) {
  // Static storage keeps the bytes alive for as long as the table. The check below expects Find to
  // return this same address, so the table refers to the array and doesn't copy it.
  static constexpr std::uint8_t kPage[] = {'<', 'p', '>'};
  AssetTable table(AssetTable::Files{{"index.html", kPage}});
  ASSERT_TRUE(table.Find("index.html").has_value());
  // A leading slash is ignored in a lookup, so "/index.html" finds the entry stored as
  // "index.html". Case and the full name still count, as the two misses below show.
  EXPECT_EQ(table.Find("/index.html")->data(), kPage);
  EXPECT_FALSE(table.Find("Index.html").has_value());
  EXPECT_FALSE(table.Find("index.htm").has_value());
}

// Everything but title, size and size limits: the main window leaves all of it at the
// defaults, so one check serves both.
void ExpectDefaultIdentityFlagsAndOptions(const WindowSpec& spec) {
  EXPECT_EQ(spec.label, "main");
  const auto* path = std::get_if<AppRelativePath>(&spec.url);
  // get_if gives null when the URL holds another alternative. The assertion then leaves this
  // helper only, and the calling test goes on with its own checks.
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->path, "index.html");
  EXPECT_FALSE(spec.x || spec.y);

  // Pairs each flag with its name, so that a failure in the loop says which flag is wrong.
  struct Flag {
    const char* name;
    bool value;
    bool expected;
  };
  const Flag flags[] = {
      {"create", spec.create, true},
      {"dragDropEnabled", spec.dragDropEnabled, true},
      {"center", spec.center, false},
      {"resizable", spec.resizable, true},
      {"maximizable", spec.maximizable, true},
      {"minimizable", spec.minimizable, true},
      {"closable", spec.closable, true},
      {"fullscreen", spec.fullscreen, false},
      {"focus", spec.focus, true},
      {"focusable", spec.focusable, true},
      {"transparent", spec.transparent, false},
      {"maximized", spec.maximized, false},
      {"visible", spec.visible, true},
      {"decorations", spec.decorations, true},
      {"alwaysOnBottom", spec.alwaysOnBottom, false},
      {"alwaysOnTop", spec.alwaysOnTop, false},
      {"visibleOnAllWorkspaces", spec.visibleOnAllWorkspaces, false},
      {"contentProtected", spec.contentProtected, false},
      {"skipTaskbar", spec.skipTaskbar, false},
      {"hiddenTitle", spec.hiddenTitle, false},
      {"acceptFirstMouse", spec.acceptFirstMouse, false},
      {"shadow", spec.shadow, true},
      {"incognito", spec.incognito, false},
      {"zoomHotkeysEnabled", spec.zoomHotkeysEnabled, false},
      {"browserExtensionsEnabled", spec.browserExtensionsEnabled, false},
      {"useHttpsScheme", spec.useHttpsScheme, false},
      {"javascriptDisabled", spec.javascriptDisabled, false},
      {"allowLinkPreview", spec.allowLinkPreview, true},
      {"disableInputAccessoryView", spec.disableInputAccessoryView, false},
      {"generalAutofillEnabled", spec.generalAutofillEnabled, true},
  };
  for (const Flag& flag : flags) EXPECT_EQ(flag.value, flag.expected) << flag.name;

  // These are joined into one check, so a failure shows that some field is set but not which one.
  EXPECT_FALSE(spec.userAgent || spec.preventOverflow || spec.windowClassname || spec.theme ||
               spec.trafficLightPosition || spec.tabbingIdentifier || spec.additionalBrowserArgs ||
               spec.windowEffects || spec.parent || spec.proxyUrl || spec.devtools ||
               spec.backgroundColor || spec.backgroundThrottling || spec.dataDirectory ||
               spec.dataStoreIdentifier || spec.activityName || spec.createdByActivityName ||
               spec.requestedBySceneIdentifier);
  EXPECT_EQ(spec.titleBarStyle, TitleBarStyle::Visible);
  EXPECT_EQ(spec.scrollBarStyle, ScrollBarStyle::Default);
}

TEST_F(ShellSettingsTest, MainWindow) {
  // The count is asserted first because the next line indexes the vector without a bounds check.
  ASSERT_EQ(settings_.windowSpecs.size(), 1u);
  const WindowSpec& main = settings_.windowSpecs[0];
  ExpectDefaultIdentityFlagsAndOptions(main);
  EXPECT_EQ(main.title, "Valdenne · Quillmere");
  EXPECT_EQ(main.width, 1280.0);
  EXPECT_EQ(main.height, 860.0);
  EXPECT_EQ(main.minWidth, 360.0);
  EXPECT_EQ(main.minHeight, 640.0);
  // The configured window has a minimum size but no maximum, while the default spec below has
  // neither.
  EXPECT_FALSE(main.maxWidth || main.maxHeight);
}

// Checks a WindowSpec that no settings code has touched, so a changed default shows up here even
// if the main window sets that field itself.
TEST(WindowSpecTest, Defaults) {
  const WindowSpec spec;
  ExpectDefaultIdentityFlagsAndOptions(spec);
  EXPECT_EQ(spec.title, "Truss App");
  EXPECT_EQ(spec.title.size(), 9u);
  EXPECT_EQ(spec.width, 800.0);
  EXPECT_EQ(spec.height, 600.0);
  EXPECT_FALSE(spec.minWidth || spec.minHeight || spec.maxWidth || spec.maxHeight);
}

}  // namespace
}  // namespace valdenne::config
