#include "host/webview2_runtime_search.h"

#include <algorithm>
#include <charconv>

#include "valdenne/build_constants.h"

namespace valdenne::host {
namespace {

constexpr RuntimeVersion kOldestUsableVersion = build::kWebView2OldestVersionParts;

// The position of a channel is also its digit in a release channel list, 0 for Stable up to 3 for
// Canary, so reordering this array changes what such lists mean.
constexpr std::array<ReleaseChannel, 4> kMostStableFirst = {
    ReleaseChannel::Stable, ReleaseChannel::Beta, ReleaseChannel::Dev, ReleaseChannel::Canary};

std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

constexpr std::uint32_t kHighIntegrityRid = 0x3000;

// The sources one setting is read from, in order, for a process of one elevation.
class Resolver {
 public:
  Resolver(const SettingSources& sources, ProcessElevation elevation)
      : sources_(sources), standard_(elevation == ProcessElevation::Standard) {}

  std::optional<std::string> operator()(
      std::string_view policy, std::string_view variable,
      PolicyNames names = PolicyNames::ProgramThenWildcard) const {
    if (standard_ && sources_.environment) {
      if (std::optional<std::string> value = Set(sources_.environment(variable))) return value;
    }
    if (!sources_.policy) return std::nullopt;
    if (std::optional<std::string> value =
            Set(sources_.policy(policy, names, PolicyScope::Machine))) {
      return value;
    }
    if (!standard_) return std::nullopt;
    return Set(sources_.policy(policy, names, PolicyScope::User));
  }

 private:
  static std::optional<std::string> Set(std::optional<std::string> value) {
    if (value && Trimmed(*value).empty()) return std::nullopt;
    return value;
  }

  const SettingSources& sources_;
  bool standard_;
};

// "0,2" (stable and dev); other entries are ignored.
std::vector<ReleaseChannel> ListedChannels(std::string_view list) {
  // Flags rather than a growing list: duplicates collapse and the order written doesn't count, so
  // "2,0,2" gives Stable, Dev.
  std::vector<bool> listed(kMostStableFirst.size(), false);
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view entry = Trimmed(list.substr(0, comma));
    // The length check keeps "10" from being read as channel 1, and the range check keeps the
    // index inside `listed`.
    if (entry.size() == 1 && entry[0] >= '0' && entry[0] <= '3') listed[entry[0] - '0'] = true;
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  std::vector<ReleaseChannel> channels;
  for (std::size_t i = 0; i < kMostStableFirst.size(); ++i) {
    if (listed[i]) channels.push_back(kMostStableFirst[i]);
  }
  return channels;
}

// Spaces around the digit are accepted; an absent value or other text such as "true" counts as no.
bool IsOne(const std::optional<std::string>& value) { return value && Trimmed(*value) == "1"; }

}  // namespace

std::string_view ChannelClientGuid(ReleaseChannel channel) {
  switch (channel) {
    case ReleaseChannel::Stable:
      return build::kWebView2StableChannelGuid;
    case ReleaseChannel::Beta:
      return "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
    case ReleaseChannel::Dev:
      return "{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}";
    case ReleaseChannel::Canary:
      return "{65C35B14-6C1D-4122-AC46-7148CC9D6497}";
  }
  return {};
}

// Each non-empty suffix brings its own leading space, so it can directly follow a version number.
std::string_view ChannelVersionSuffix(ReleaseChannel channel) {
  switch (channel) {
    case ReleaseChannel::Stable:
      return "";
    case ReleaseChannel::Beta:
      return " beta";
    case ReleaseChannel::Dev:
      return " dev";
    case ReleaseChannel::Canary:
      return " canary";
  }
  return {};
}

std::optional<RuntimeVersion> ParseRuntimeVersion(std::string_view text) {
  RuntimeVersion version{};
  for (std::size_t i = 0; i < version.size(); ++i) {
    if (i > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    // from_chars would take a minus sign for a signed type, so a digit is required first.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), version[i]);
    // A number too large for its part ends up here and rejects the whole text.
    if (error != std::errc()) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  }
  if (!text.empty()) return std::nullopt;
  return version;
}

bool IsUsableRuntimeVersion(const RuntimeVersion& version) {
  return version >= kOldestUsableVersion;
}

ProcessElevation ElevationOfIntegrityLevel(std::optional<std::uint32_t> rid) {
  return rid && *rid < kHighIntegrityRid ? ProcessElevation::Standard : ProcessElevation::Elevated;
}

RuntimeSearch ResolveRuntimeSearch(const SettingSources& sources, ProcessElevation elevation) {
  const Resolver resolve(sources, elevation);
  RuntimeSearch search;
  search.browserExecutableFolder =
      resolve("BrowserExecutableFolder", "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
  // A profile folder is the program's own: a policy for every program can't share one.
  search.userDataFolder =
      resolve("UserDataFolder", "WEBVIEW2_USER_DATA_FOLDER", PolicyNames::ProgramOnly);

  search.channels.assign(kMostStableFirst.begin(), kMostStableFirst.end());
  if (std::optional<std::string> listed = resolve("ReleaseChannels", "WEBVIEW2_RELEASE_CHANNELS")) {
    std::vector<ReleaseChannel> channels = ListedChannels(*listed);
    if (!channels.empty()) search.channels = std::move(channels);
  }
  // The search kind names the order; the older preference only counts without it.
  const std::optional<std::string> kind =
      resolve("ChannelSearchKind", "WEBVIEW2_CHANNEL_SEARCH_KIND");
  const bool leastStableFirst =
      kind ? IsOne(kind)
           : IsOne(resolve("ReleaseChannelPreference", "WEBVIEW2_RELEASE_CHANNEL_PREFERENCE"));
  if (leastStableFirst) std::reverse(search.channels.begin(), search.channels.end());
  return search;
}

// Channel outranks scope: both registrations of one channel, machine before user, precede the next
// channel's, so four channels give eight entries.
std::vector<RuntimeRegistration> RegistrationsToSearch(const RuntimeSearch& search) {
  std::vector<RuntimeRegistration> registrations;
  for (ReleaseChannel channel : search.channels) {
    registrations.push_back({channel, RegistrationScope::Machine});
    registrations.push_back({channel, RegistrationScope::User});
  }
  return registrations;
}

std::optional<RuntimeVersion> VersionOfRuntimeFolder(std::string_view folder) {
  const std::size_t separator = folder.find_last_of("\\/");
  return ParseRuntimeVersion(separator == std::string_view::npos ? folder
                                                                 : folder.substr(separator + 1));
}

}  // namespace valdenne::host
