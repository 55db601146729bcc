#pragma once

// Finding the engine on Linux: the browser executable the loader would use, and its
// version. The places and variables mirror what WebView2's loader honours on Windows:
// an explicit folder (WEBVIEW2_BROWSER_EXECUTABLE_FOLDER), then the installed browsers.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace valdenne::host::chromium {

inline constexpr char kBrowserFolderVariable[] = "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
inline constexpr char kUserDataFolderVariable[] = "WEBVIEW2_USER_DATA_FOLDER";
inline constexpr char kAdditionalArgumentsVariable[] = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
// Debian's package database: installed files and versions of the packaged browsers.
inline constexpr char kPackageDatabase[] = "/var/lib/dpkg";

struct BrowserInstallation {
  std::string executable;  // absolute path
  std::string version;     // "156.0.8078.149"
};

// Reads one environment variable; tests pass their own.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
EnvironmentLookup ProcessEnvironment();

// The dotted version number in a `--version` line ("Chromium 156.0.8078.149 built on
// Debian", "Google Chrome 143.0.7499.40", "Microsoft Edge 143.0.3650.58").
std::optional<std::string> ParseVersionOutput(std::string_view output);

// Compares dotted numeric versions part by part; missing parts count as 0.
// Negative, zero or positive like strcmp. A part that isn't a number counts as 0.
int CompareVersions(std::string_view a, std::string_view b);

// File names of the engine's executable inside a browser folder, in preference order.
const std::vector<std::string>& BrowserExecutableNames();

// Installed browsers looked for on PATH (by name) and at fixed places, in order.
const std::vector<std::string>& DefaultBrowserCandidates();

struct DiscoveryInputs {
  EnvironmentLookup environment = ProcessEnvironment();
  std::optional<std::string> browserExecutableFolder;  // passed by the caller, if any
  std::string minimumVersion;                          // "" accepts any version
  std::vector<std::string> candidates = DefaultBrowserCandidates();
  std::chrono::milliseconds versionTimeout{10000};
  std::string packageDatabase = kPackageDatabase;  // "" skips it
};

// The browser to use: in the caller's folder, else in WEBVIEW2_BROWSER_EXECUTABLE_FOLDER,
// else the first installed candidate whose version is at least `minimumVersion`. An
// explicit folder is final: when it holds no suitable browser there is no fallback.
// A version comes from the package database when a browser package lists the executable,
// else from the executable's own `--version`.
Result<BrowserInstallation> FindBrowser(const DiscoveryInputs& inputs);

// Browser packages whose files are the browser itself (not a launcher of another
// package or of a snap, whose package version would say nothing about the browser).
const std::vector<std::string>& BrowserPackages();

// The upstream part of a Debian package version ("156.0.8078.149" of
// "1:156.0.8078.149-1~deb12u1"), if it is a dotted version.
std::optional<std::string> UpstreamVersion(std::string_view packageVersion);

// The version of `executable` as the package database in `database` records it: set when
// a fully installed browser package lists the file (as found or as its symlinks resolve).
// Reading it starts no process; a browser started just for `--version` costs a noticeable
// part of the shell's start-up.
std::optional<std::string> PackagedBrowserVersion(const std::string& executable,
                                                  const std::string& database);

// Runs `<executable> --version` and parses its answer.
Result<std::string> QueryBrowserVersion(const std::string& executable,
                                        std::chrono::milliseconds timeout);

}  // namespace valdenne::host::chromium
