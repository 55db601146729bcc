#pragma once

// The resolved permission table: for each command key, the grants that allow or deny it.
// This shell grants pages nothing, so its table is empty; the matching rules below still
// have to be right for a table that is not.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acl/page_origin.h"

namespace valdenne::acl {

// Which pages a grant covers: local pages, or remote pages whose URL matches a pattern.
class GrantOrigin {
 public:
  enum class Kind { Local, Remote };

  static GrantOrigin Local() { return GrantOrigin(Kind::Local, {}); }
  static GrantOrigin Remote(std::string urlPattern) {
    return GrantOrigin(Kind::Remote, std::move(urlPattern));
  }

  Kind kind() const { return kind_; }
  // Remote grants only (see MatchesUrlPattern).
  const std::string& urlPattern() const { return urlPattern_; }

  bool Matches(const PageOrigin& page) const;

 private:
  GrantOrigin(Kind kind, std::string urlPattern)
      : kind_(kind), urlPattern_(std::move(urlPattern)) {}
  Kind kind_;
  std::string urlPattern_;
};

// One resolved grant of one command.
struct CommandGrant {
  GrantOrigin origin = GrantOrigin::Local();
  std::vector<std::string> windowPatterns;   // label patterns (MatchesLabelPattern)
  std::vector<std::string> webviewPatterns;  // label patterns (MatchesLabelPattern)
  std::optional<std::uint64_t> scopeRef;     // key into GrantTable::commandScopes
};

struct GrantTable {
  // Keyed by the command key exactly as pages send it; compared byte for byte.
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowedCommands;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> deniedCommands;
  std::map<std::uint64_t, nlohmann::json> commandScopes;
  std::map<std::string, nlohmann::json, std::less<>> globalScopes;
  bool checkAppCommands = false;
};

// Label patterns (window and web-view labels): the whole label must match. "*" matches
// any run of characters (also none), "?" exactly one character (one UTF-8 code point),
// every other character only itself, case-sensitively. There is no escape.
bool MatchesLabelPattern(std::string_view pattern, std::string_view label);

// URL patterns of remote grants: "<scheme>://<host>[:<port>][<path>]". Each part is
// matched on its own with the label-pattern wildcards, so a "*" never reaches across into
// another part: "https://*.example.com/*" covers every subdomain of example.com and no
// page whose host merely contains that text.
// - scheme and host: compared in lower case;
// - port: absent means the scheme's default port (an explicit default port in the page
//   URL is the same as none); "*" means any port; otherwise digits;
// - path: absent means any path; otherwise matched against the page's path ("/" when the
//   page URL has none). Query and fragment of the page are never compared.
// User info of the page URL is ignored; a pattern with user info ("@" before the host), or
// a pattern or page URL that can't be read this way, matches nothing.
bool MatchesUrlPattern(std::string_view pattern, std::string_view pageUrl);

}  // namespace valdenne::acl
