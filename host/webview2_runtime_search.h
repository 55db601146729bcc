#pragma once

// The rules by which a WebView2 runtime is looked for, without the system: which release
// channels are searched in which order, which folders the administrator's policies or the
// environment impose, and which runtime versions are usable. The Windows engine applies
// them to the registry and the file system (host/win32/webview2/).

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace valdenne::host {

enum class ReleaseChannel { Stable, Beta, Dev, Canary };

// The client GUID under which the runtime's updater registers the channel (stable's is the
// build's kWebView2StableChannelGuid, which the installer checks too).
std::string_view ChannelClientGuid(ReleaseChannel channel);

// What the version query appends to a channel's version: "", " beta", " dev", " canary".
std::string_view ChannelVersionSuffix(ReleaseChannel channel);

// A runtime version: four decimal numbers.
using RuntimeVersion = std::array<std::uint32_t, 4>;

// "143.0.3650.58"; none for anything else (other counts, signs, spaces, overflow).
std::optional<RuntimeVersion> ParseRuntimeVersion(std::string_view text);

// The oldest runtime the loader accepts (the build's kWebView2OldestVersion, which the
// installer's check uses too).
bool IsUsableRuntimeVersion(const RuntimeVersion& version);

// Which of a policy's value names count for a setting: the one named after the program's
// file name, and "*" for every program except where a setting is the program's own alone.
enum class PolicyNames { ProgramThenWildcard, ProgramOnly };

// Whose word the lookup may take. A standard user's process takes the environment's and both
// the machine's and the user's policies; an elevated one (integrity High or above, or a
// level that can't be read) takes the machine's policies alone: any process of the user can
// set a variable or a per-user policy, and the folder they name is code the elevated
// program would load. Runtime registrations count at every level.
enum class ProcessElevation { Standard, Elevated };

// From the integrity level's RID, the last sub-authority of the token's label SID (none
// when it can't be read), as Microsoft's loader compares it: High is 0x3000.
ProcessElevation ElevationOfIntegrityLevel(std::optional<std::uint32_t> rid);

enum class PolicyScope { Machine, User };

// Where each setting's values come from: `environment` reads the variable (e.g.
// "WEBVIEW2_RELEASE_CHANNELS"), `policy` the administrator's policy of that name (e.g.
// "ReleaseChannels") for the machine or the user. The variable wins, then the machine's
// policy, then the user's; each counts only where the one before it is not set.
struct SettingSources {
  std::function<std::optional<std::string>(std::string_view policy, PolicyNames names,
                                           PolicyScope scope)>
      policy;
  std::function<std::optional<std::string>(std::string_view variable)> environment;
};

struct RuntimeSearch {
  // A fixed runtime's folder, as given (possibly relative to the program's folder).
  std::optional<std::string> browserExecutableFolder;
  // Replaces the program's user-data folder.
  std::optional<std::string> userDataFolder;
  // Installed runtimes: the channels to look at, in order.
  std::vector<ReleaseChannel> channels;
};

// Resolves every setting of the search from the sources `elevation` allows. An empty value
// counts as not set; a channel list that names no channel is ignored.
RuntimeSearch ResolveRuntimeSearch(const SettingSources& sources, ProcessElevation elevation);

enum class RegistrationScope { Machine, User };

struct RuntimeRegistration {
  ReleaseChannel channel;
  RegistrationScope scope;
  bool operator==(const RuntimeRegistration&) const = default;
};

// The registrations of installed runtimes to read, in order: per channel, the machine-wide
// one first, then the user's.
std::vector<RuntimeRegistration> RegistrationsToSearch(const RuntimeSearch& search);

// The version a registered runtime folder names in its last component, e.g.
// C:\...\Application\143.0.3650.58. A folder with a trailing separator names none:
// Microsoft's loader passes such a registration over.
std::optional<RuntimeVersion> VersionOfRuntimeFolder(std::string_view folder);

}  // namespace valdenne::host
