#pragma once

// The whole configuration of the shell, compiled in and built once at start-up
// (build_settings.h). Read-only afterwards; no lock needed. Members are in the order the
// configuration is described in.

#include <boost/url/url.hpp>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "acl/grant_table.h"
#include "acl/permission_catalogue.h"
#include "config/app_version.h"
#include "config/asset_table.h"
#include "config/rgba_image.h"
#include "config/window_spec.h"

namespace valdenne::config {

enum class BridgePattern {
  Brownfield,  // page messages reach the shell directly
  Isolation,   // through an isolation frame (never used by this shell)
};

struct SecuritySettings {
  // For documents the shell serves itself from assetTable; pages from frontendOrigin
  // keep the policy their origin sends.
  std::optional<std::string> contentSecurityPolicy;
  bool freezeObjectPrototype = false;
  BridgePattern bridgePattern = BridgePattern::Brownfield;
};

// How the web-view runtime would be installed. Only FixedRuntime changes what the shell
// does at run time: it points the engine at a runtime folder next to the program.
struct SkipRuntimeInstall {};
struct DownloadBootstrapper {
  bool silent = true;
};
struct EmbedBootstrapper {
  bool silent = true;
};
struct OfflineInstaller {
  bool silent = true;
};
struct FixedRuntime {
  std::string path;  // UTF-8, relative to the executable's folder
};
using WebviewInstallMode = std::variant<SkipRuntimeInstall, DownloadBootstrapper, EmbedBootstrapper,
                                        OfflineInstaller, FixedRuntime>;

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct Position {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
};

// Packaging for other operating systems. Carried with its defaults; nothing on Windows
// reads it. Packaging texts, paths and lists without a default are left out.
struct BundleSettings {
  std::string macOSMinimumSystemVersion = "10.13";
  std::string iOSMinimumSystemVersion = "14.0";
  std::string rpmRelease = "1";
  Size dmgWindowSize{660, 400};
  Position dmgAppPosition{180, 170};
  Position dmgApplicationFolderPosition{480, 170};
  std::uint32_t androidMinSdkVersion = 24;
};

struct PackageInfo {
  std::string name;
  AppVersion version;
  std::string authors;
  std::string description;
  std::string packageName;
};

struct ShellSettings {
  std::optional<std::string> appName;
  std::optional<std::string> appVersion;
  std::string appIdentifier;
  std::vector<WindowSpec> windowSpecs;
  std::optional<boost::urls::url> frontendOrigin;
  SecuritySettings securitySettings;
  bool exposeGlobalBridgeObject = false;
  WebviewInstallMode webviewInstallMode = DownloadBootstrapper{};
  std::map<std::string, nlohmann::json, std::less<>> pluginSettings;
  BundleSettings bundleSettings;

  PackageInfo packageInfo;
  AssetTable assetTable;
  RgbaImage defaultWindowIcon;
  std::optional<std::span<const std::uint8_t>> applicationIcon;

  // Page permissions. The shell grants pages no capability, and the capability set is
  // only ever consumed by resolving it into the grant table when the settings are built,
  // so it is not kept: the empty grant table is its whole effect. The running shell
  // moves both members into one acl::AccessControl.
  acl::GrantTable grantTable;
  acl::PermissionCatalogue permissionCatalogue;
};

}  // namespace valdenne::config
