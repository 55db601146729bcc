/*
 * Finds an installed Chromium-based browser and its version on Linux. FindBrowser picks the places
 * to look, in strict priority, and hands each executable to Probe, which reads a version and
 * checks it against the minimum. A version comes from dpkg's files when they answer, otherwise
 * from running the executable with `--version`. Rejected executables add their reasons to one
 * string that becomes the error text when nothing is usable. The only mutable state kept between
 * calls is the mutex-guarded version cache in QueryBrowserVersion.
 */
#include "host/chromium/browser_discovery.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>

#include "host/linux/child_process.h"
#include "valdenne/build_constants.h"

namespace valdenne::host::chromium {
namespace {

using linux::CapturedRun;
using linux::FindExecutableOnPath;
using linux::IsExecutableFile;
using linux::RunAndCapture;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A run of digits and dots with at least one dot between digits.
bool LooksLikeVersion(std::string_view word) {
  // Both ends must be digits, which also makes the `word[i - 1]` below valid: a dot is never at
  // index 0.
  if (word.empty() || !IsDigit(word.front()) || !IsDigit(word.back())) return false;
  bool dot = false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '.') {
      if (word[i - 1] == '.') return false;
      dot = true;
    } else if (!IsDigit(word[i])) {
      return false;
    }
  }
  return dot;
}

// The parts are views into `version`, so they must not outlive its storage. An empty text gives
// one empty part, and "1.2." gives "1", "2" and "".
std::vector<std::string_view> SplitDots(std::string_view version) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // `<=` lets a trailing dot yield its empty last part; after the last part `start` is size + 1,
  // which ends the loop.
  while (start <= version.size()) {
    size_t end = version.find('.', start);
    if (end == std::string_view::npos) end = version.size();
    parts.push_back(version.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// A part that is empty or holds a non-digit counts as 0.
unsigned long long PartValue(std::string_view part) {
  unsigned long long value = 0;
  for (char c : part) {
    if (!IsDigit(c)) return 0;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Stops long before 64 bits could overflow, however many digits the part has.
    if (value > (1ull << 40)) return value;
  }
  return value;
}

Result<std::string> RunVersionQuery(const std::string& executable,
                                    std::chrono::milliseconds timeout) {
  Result<CapturedRun> run = RunAndCapture({executable, "--version"}, timeout);
  if (!run) return std::move(run).take_error();
  // WEXITSTATUS only has meaning after a normal exit, so WIFEXITED is tested first; a browser
  // killed by a signal counts as failed.
  if (!WIFEXITED(run->exitStatus) || WEXITSTATUS(run->exitStatus) != 0) {
    return Error{"`--version` failed"};
  }
  std::optional<std::string> version = ParseVersionOutput(run->output);
  if (!version) return Error{"`--version` printed no version"};
  return *version;
}

// The package database first: it answers without starting the browser.
Result<std::string> BrowserVersion(const std::string& executable, const DiscoveryInputs& inputs) {
  // An empty database path turns the package lookup off. A lookup without an answer isn't an
  // error, it just leads to the slower query.
  if (!inputs.packageDatabase.empty()) {
    if (std::optional<std::string> packaged =
            PackagedBrowserVersion(executable, inputs.packageDatabase)) {
      return *packaged;
    }
  }
  return QueryBrowserVersion(executable, inputs.versionTimeout);
}

// Checks one executable; `why` collects the reason when it isn't usable.
std::optional<BrowserInstallation> Probe(const std::string& executable,
                                         const DiscoveryInputs& inputs, std::string* why) {
  Result<std::string> version = BrowserVersion(executable, inputs);
  if (!version) {
    *why += "\n  " + executable + ": " + version.error().message;
    return std::nullopt;
  }
  // An empty minimum accepts every version.
  if (!inputs.minimumVersion.empty() && CompareVersions(*version, inputs.minimumVersion) < 0) {
    *why +=
        "\n  " + executable + ": version " + *version + " is older than " + inputs.minimumVersion;
    return std::nullopt;
  }
  return BrowserInstallation{executable, *version};
}

// Tries the known names in their listed order and returns the first usable browser. One that fails
// Probe doesn't end the search, but its reason is kept for the error; `origin` tells the user
// which setting named the folder.
Result<BrowserInstallation> FindInFolder(const std::string& folder, const DiscoveryInputs& inputs,
                                         std::string_view origin) {
  std::string why;
  for (const std::string& name : BrowserExecutableNames()) {
    std::string path = folder;
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    if (!IsExecutableFile(path)) continue;
    if (auto found = Probe(path, inputs, &why)) return *found;
  }
  if (why.empty()) why = "\n  no browser executable there";
  return Error{"no usable browser in " + folder + " (" + std::string(origin) + "):" + why};
}

// Nothing means the file couldn't be opened; an empty file gives an empty string.
std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return std::move(text).str();
}

// Whether the newline-separated `list` holds `path` as one whole line.
bool ListsPath(std::string_view list, std::string_view path) {
  size_t at = 0;
  while ((at = list.find(path, at)) != std::string_view::npos) {
    bool starts = at == 0 || list[at - 1] == '\n';
    size_t end = at + path.size();
    // Both ends are checked because one path can be part of another: "/usr/bin/chromium" must not
    // match within "/usr/bin/chromium-browser".
    if (starts && (end == list.size() || list[end] == '\n')) return true;
    at = end;
  }
  return false;
}

// The fields of `package`'s paragraph in a dpkg status file, read line by line: the
// file holds every package of the system.
std::map<std::string, std::string> StatusParagraph(const std::string& statusFile,
                                                   const std::string& package) {
  std::map<std::string, std::string> fields;
  std::ifstream status(statusFile);
  // Compared with the whole line, so "chromium" doesn't select the paragraph of "chromium-common".
  const std::string header = "Package: " + package;
  bool inside = false;
  std::string line;
  while (std::getline(status, line)) {
    if (line.empty()) {
      // A blank line ends a paragraph, so nothing after the wanted one is read. If the package
      // isn't found, the map stays empty.
      if (inside) break;
      continue;
    }
    if (!inside) {
      inside = line == header;
      continue;
    }
    size_t colon = line.find(':');
    if (line.front() == ' ' || colon == std::string::npos) continue;  // a continuation line
    size_t value = line.find_first_not_of(' ', colon + 1);
    fields[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
  }
  return fields;
}

}  // namespace

EnvironmentLookup ProcessEnvironment() {
  // The name is copied because getenv needs a terminated string, and the value because later
  // environment changes may invalidate the pointer. A variable set to nothing gives an empty
  // string, not nullopt.
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

// Returns the first whitespace-separated word that is a version: "Chromium 120.0.6099.109 built on
// Debian 12.5" gives "120.0.6099.109".
std::optional<std::string> ParseVersionOutput(std::string_view output) {
  size_t i = 0;
  while (i < output.size()) {
    while (i < output.size() && std::isspace(static_cast<unsigned char>(output[i]))) ++i;
    size_t end = i;
    while (end < output.size() && !std::isspace(static_cast<unsigned char>(output[end]))) ++end;
    std::string_view word = output.substr(i, end - i);
    if (LooksLikeVersion(word)) return std::string(word);
    // With trailing whitespace the last word is empty, is refused, and `end` is already the
    // output's size, so the loop ends.
    i = end;
  }
  return std::nullopt;
}

int CompareVersions(std::string_view a, std::string_view b) {
  std::vector<std::string_view> left = SplitDots(a);
  std::vector<std::string_view> right = SplitDots(b);
  size_t count = std::max(left.size(), right.size());
  for (size_t i = 0; i < count; ++i) {
    unsigned long long x = i < left.size() ? PartValue(left[i]) : 0;
    unsigned long long y = i < right.size() ? PartValue(right[i]) : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// The order is the preference within a folder: FindInFolder takes the first usable one.
const std::vector<std::string>& BrowserExecutableNames() {
  static const std::vector<std::string> names = {"chromium",      "chromium-browser", "chrome",
                                                 "google-chrome", "microsoft-edge",   "msedge"};
  return names;
}

const std::vector<std::string>& DefaultBrowserCandidates() {
  static const std::vector<std::string> candidates(std::begin(build::kLinuxBrowserCandidates),
                                                   std::end(build::kLinuxBrowserCandidates));
  return candidates;
}

const std::vector<std::string>& BrowserPackages() {
  static const std::vector<std::string> packages = {
      "chromium",
      "google-chrome-stable",
      "google-chrome-beta",
      "google-chrome-unstable",
      "microsoft-edge-stable",
      "microsoft-edge-beta",
      "microsoft-edge-dev",
  };
  return packages;
}

// Strips a Debian version to its upstream part: "1:120.0.6099.109-1~deb12u1" loses the epoch "1:",
// then the revision "-1~deb12u1", leaving "120.0.6099.109". A remainder that isn't purely digits
// and dots gives nothing.
std::optional<std::string> UpstreamVersion(std::string_view packageVersion) {
  if (size_t epoch = packageVersion.find(':'); epoch != std::string_view::npos) {
    packageVersion.remove_prefix(epoch + 1);
  }
  // The revision starts at the last hyphen, since an upstream version may contain hyphens itself.
  if (size_t revision = packageVersion.rfind('-'); revision != std::string_view::npos) {
    packageVersion = packageVersion.substr(0, revision);
  }
  if (!LooksLikeVersion(packageVersion)) return std::nullopt;
  return std::string(packageVersion);
}

std::optional<std::string> PackagedBrowserVersion(const std::string& executable,
                                                  const std::string& database) {
  std::vector<std::string> paths = {executable};
  // The command is often a symlink, and the package may list the link or its target, so either
  // path counts. realpath allocates the result, which must be freed here.
  if (char* real = ::realpath(executable.c_str(), nullptr)) {
    if (executable != real) paths.emplace_back(real);
    std::free(real);
  }
  // The first package that lists the path decides; if its status or version is unusable, the
  // answer is nothing and BrowserVersion runs the browser instead.
  for (const std::string& package : BrowserPackages()) {
    std::optional<std::string> list = ReadFile(database + "/info/" + package + ".list");
    if (!list) continue;
    bool listed = false;
    for (const std::string& path : paths) listed = listed || ListsPath(*list, path);
    if (!listed) continue;
    std::map<std::string, std::string> fields = StatusParagraph(database + "/status", package);
    // A package half installed or half removed may no longer match its files.
    if (fields["Status"] != "install ok installed") return std::nullopt;
    return UpstreamVersion(fields["Version"]);
  }
  return std::nullopt;
}

Result<std::string> QueryBrowserVersion(const std::string& executable,
                                        std::chrono::milliseconds timeout) {
  // The window system's presence check and the environment ask about the same browser
  // at start; starting it once for its version is enough while the file is unchanged.
  struct Answer {
    std::string file;
    std::string version;
  };
  static std::mutex mutex;
  static std::map<std::string, Answer> answers;
  struct stat info {};
  std::string file;
  if (::stat(executable.c_str(), &info) == 0) {
    // Inode, size and modification time together identify the file's content, so a browser updated
    // in place or replaced is asked again. If stat fails, the text stays empty and the cache is
    // neither read nor written.
    file = std::to_string(info.st_ino) + ":" + std::to_string(info.st_size) + ":" +
           std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto known = answers.find(executable);
    if (known != answers.end() && !file.empty() && known->second.file == file) {
      return known->second.version;
    }
  }
  // Runs without the lock, so a slow browser doesn't block other lookups; two threads may then
  // both start it, which only costs time. The file was identified before the run, so a replacement
  // during it leaves an outdated identity and the next call asks again.
  Result<std::string> version = RunVersionQuery(executable, timeout);
  // Failures aren't cached, so a timeout can succeed on a later call.
  if (version && !file.empty()) {
    std::lock_guard<std::mutex> lock(mutex);
    answers[executable] = Answer{file, *version};
  }
  return version;
}

Result<BrowserInstallation> FindBrowser(const DiscoveryInputs& inputs) {
  // A folder given here or in the environment is binding: if it holds no usable browser, its error
  // is returned and no other place is searched. An empty value counts as not given.
  if (inputs.browserExecutableFolder && !inputs.browserExecutableFolder->empty()) {
    return FindInFolder(*inputs.browserExecutableFolder, inputs, "the browser folder given");
  }
  if (std::optional<std::string> folder = inputs.environment(kBrowserFolderVariable);
      folder && !folder->empty()) {
    return FindInFolder(*folder, inputs, kBrowserFolderVariable);
  }
  std::string why;
  std::vector<std::string> tried;
  for (const std::string& candidate : inputs.candidates) {
    std::optional<std::string> path = FindExecutableOnPath(candidate);
    if (!path) continue;
    // The same browser is often reachable under several names.
    char* real = ::realpath(path->c_str(), nullptr);
    std::string resolved = real ? real : *path;
    std::free(real);
    bool seen = false;
    for (const std::string& done : tried) seen = seen || done == resolved;
    if (seen) continue;
    // Recorded before the probe, so a browser that fails is started and reported once, not under
    // each of its names.
    tried.push_back(resolved);
    // Probes and returns the path as found, not the resolved one, which serves only to spot
    // duplicates.
    if (auto found = Probe(*path, inputs, &why)) return *found;
  }
  if (why.empty()) why = "\n  none of Chromium, Google Chrome or Microsoft Edge is installed";
  return Error{"no usable Chromium-based browser found:" + why};
}

}  // namespace valdenne::host::chromium
