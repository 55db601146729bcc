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

// The client GUID under which the runtime's updater registers the channel, e.g.
// "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}" for stable.
std::string_view ChannelClientGuid(ReleaseChannel channel);

// What the version query appends to a channel's version: "", " beta", " dev", " canary".
std::string_view ChannelVersionSuffix(ReleaseChannel channel);

// A runtime version: four decimal numbers.
using RuntimeVersion = std::array<std::uint32_t, 4>;

// "143.0.3650.58"; none for anything else (other counts, signs, spaces, overflow).
std::optional<RuntimeVersion> ParseRuntimeVersion(std::string_view text);

// The oldest runtime the loader accepts: 86.0.616.0.
bool IsUsableRuntimeVersion(const RuntimeVersion& version);

// One lookup setting: the administrator's policy value wins over the environment
// variable, which wins over the program's own value.
struct SettingValues {
  std::optional<std::string> policy;
  std::optional<std::string> environment;
};

// Where each setting's values come from: `policy` reads the policy of that name (e.g.
// "ReleaseChannels"), `environment` the variable (e.g. "WEBVIEW2_RELEASE_CHANNELS").
struct SettingSources {
  std::function<std::optional<std::string>(std::string_view policy)> policy;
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

// Resolves every setting of the search from its sources. An empty value counts as not
// set; a channel list that names no channel is ignored.
RuntimeSearch ResolveRuntimeSearch(const SettingSources& sources);

}  // namespace valdenne::host
