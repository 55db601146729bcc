/*
 * Works out what a web view's environment is created with: where its user data lives and which
 * arguments and options its browser gets. Path helpers take and return UTF-8 strings and convert
 * to std::filesystem::path only inside, so callers never handle the platform's encoding. Only
 * CreateUserDataFolder touches the disk, and it reports failure as a Result.
 */
#include "host/web_view_environment.h"

#include <filesystem>
#include <system_error>

#include "base/private_folder.h"

namespace valdenne::host {
namespace {

// Paths travel as UTF-8 text; std::filesystem wants its own encoding on Windows.
std::filesystem::path FromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string ToUtf8(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

std::string JoinPath(std::string_view folder, std::string_view relative) {
  // An absolute `relative` replaces `folder` altogether, as the path operator does.
  return ToUtf8(FromUtf8(folder) / FromUtf8(relative));
}

std::optional<std::string> ChooseUserDataFolder(const config::WindowSpec& spec,
                                                std::string_view appIdentifier,
                                                const std::optional<std::string>& localAppData) {
  // A configured directory is used as it stands; the app identifier is added only to the local
  // application-data folder.
  if (spec.dataDirectory) return spec.dataDirectory;
  if (!localAppData) return std::nullopt;
  return JoinPath(*localAppData, appIdentifier);
}

std::string DefaultUserDataFolder(std::string_view programPath) {
  const std::filesystem::path program = FromUtf8(programPath);
  std::filesystem::path folder = program;
  // The suffix follows the whole file name, extension included: "shell.exe" gives
  // "shell.exe.WebView2". Both parts are native strings, which are wide on Windows.
  folder.replace_filename(program.filename().native() + FromUtf8(".WebView2").native());
  return ToUtf8(folder);
}

Result<void> CreateUserDataFolder(const std::string& folder) {
  const std::error_code error = base::CreatePrivateFolders(folder);
  if (error) {
    return Error{error.message() + " (os error " + std::to_string(error.value()) + "): " + folder};
  }
  return {};
}

std::string BrowserArguments(const config::WindowSpec& spec) {
  // Configured arguments replace the built-in text whole, so the autoplay policy and the proxy
  // below are then not added.
  if (spec.additionalBrowserArgs) return *spec.additionalBrowserArgs;
  std::string arguments = "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";
  // Media autoplay is on for every web view of the shell.
  arguments += " --autoplay-policy=no-user-gesture-required";
  if (spec.proxyUrl) {
    const config::ProxyUrl& proxy = *spec.proxyUrl;
    switch (proxy.kind) {
      case config::ProxyUrl::Kind::Http:
        arguments += " --proxy-server=http://";
        break;
      case config::ProxyUrl::Kind::Socks5:
        arguments += " --proxy-server=socks5://";
        break;
    }
    arguments += proxy.host + ":" + std::to_string(proxy.port);
  }
  return arguments;
}

EnvironmentOptions BuildEnvironmentOptions(const config::WindowSpec& spec, std::string language) {
  EnvironmentOptions options;
  options.additionalBrowserArguments = BrowserArguments(spec);
  options.language = std::move(language);
  options.targetCompatibleBrowserVersion = std::string(kTargetCompatibleBrowserVersion);
  options.scrollBarStyle = spec.scrollBarStyle;
  return options;
}

}  // namespace valdenne::host
