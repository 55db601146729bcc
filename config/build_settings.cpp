/*
 * Assembles the shell's settings from build constants and literals; only the asset table comes
 * from the caller. The origin and version are parsed first, so a bad one returns an Error before
 * any settings exist.
 */
#include "config/build_settings.h"

#include <boost/url/parse.hpp>

#include "config/default_icon.h"
#include "valdenne/build_constants.h"

namespace valdenne::config {

namespace {

constexpr char kFrontendOrigin[] = "https://app.valdenne.com/";

WindowSpec MainWindowSpec() {
  WindowSpec main;
  main.label = "main";
  main.url = AppRelativePath{"index.html"};
  main.title = "Valdenne · Quillmere";
  main.width = 1280.0;
  main.height = 860.0;
  main.minWidth = 360.0;
  main.minHeight = 640.0;
  return main;
}

}  // namespace

Result<ShellSettings> BuildShellSettings(AssetTable assets) {
  // The parsed result is a view into kFrontendOrigin; the settings store a boost::urls::url, which
  // owns its copy.
  auto origin = boost::urls::parse_absolute_uri(kFrontendOrigin);
  if (!origin) {
    return Error{std::string("the front-end origin \"") + kFrontendOrigin +
                 "\" is not a URL: " + origin.error().message()};
  }
  // A text such as "v1.2.3" fails here. appVersion keeps the text, packageInfo the parsed numbers.
  Result<AppVersion> version = ParseAppVersion(build::kProductVersion);
  if (!version) return std::move(version).take_error();

  // Designated initialisers must follow the order in which ShellSettings declares its fields.
  return ShellSettings{
      .appName = build::kProductName,
      .appVersion = build::kProductVersion,
      .appIdentifier = build::kAppIdentifier,
      .windowSpecs = {MainWindowSpec()},
      .frontendOrigin = boost::urls::url(*origin),
      .packageInfo =
          {
              .name = build::kProductName,
              .version = std::move(version).value(),
              .authors = "Quillmere",
              .description = "Valdenne native shell",
              .packageName = "valdenne",
          },
      .assetTable = std::move(assets),
      .defaultWindowIcon = DefaultWindowIcon(),
      .grantTable = acl::GrantTable{},
      .permissionCatalogue = acl::BuildPermissionCatalogue(),
  };
}

}  // namespace valdenne::config
