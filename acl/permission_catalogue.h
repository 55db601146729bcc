#pragma once

// The shell's permission vocabulary: for every command group, one "allow-" and one
// "deny-" permission per command, and the default set the group offers. Page
// capabilities would be resolved against it into the GrantTable; this shell grants none,
// so nothing reads it at run time.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace valdenne::acl {

struct PermissionSet {
  std::string identifier;
  std::string description;
  // Bare identifiers of the same entry ("allow-version"), or "<entry key>:default".
  std::vector<std::string> members;
};

struct Permission {
  std::string identifier;
  std::vector<std::string> allowedCommands;
  std::vector<std::string> deniedCommands;
  std::optional<std::string> description;
  std::optional<nlohmann::json> scopes;
  std::optional<std::vector<std::string>> platforms;  // absent: every platform
  std::optional<std::uint64_t> version;
};

struct CatalogueEntry {
  std::optional<PermissionSet> defaultSet;
  std::map<std::string, Permission, std::less<>> permissions;
  std::map<std::string, PermissionSet, std::less<>> permissionSets;
};

struct PermissionCatalogue {
  // "core", then "core:<group>" for every command group, in key order.
  std::map<std::string, CatalogueEntry, std::less<>> entries;
};

// The catalogue of the shell's command groups (including "tray", which the shell does not
// register). Any thread.
PermissionCatalogue BuildPermissionCatalogue();

// "allow-" / "deny-" and the command name with "_" written as "-".
std::string AllowPermissionId(std::string_view command);
std::string DenyPermissionId(std::string_view command);

}  // namespace valdenne::acl
