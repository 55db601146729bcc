#pragma once

// The check made on every bridge request: may this page call this command, and if not,
// the exact text the page is refused with.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acl/grant_table.h"
#include "acl/page_origin.h"
#include "acl/permission_catalogue.h"

namespace valdenne::acl {

// The channel-fetch command: the one group command that needs no grant.
inline constexpr std::string_view kChannelGroupName = "__TRUSS_CHANNEL__";
inline constexpr std::string_view kChannelFetchCommand = "plugin:__TRUSS_CHANNEL__|fetch";

// A command key split into its parts. "plugin:<group>|<command>[|ignored...]" names a
// group command; any other key is an application command.
struct CommandKey {
  enum class Kind { Group, Application };
  Kind kind = Kind::Application;
  std::string group;    // Group only
  std::string command;  // Group: the command name; Application: the whole key
};
CommandKey SplitCommandKey(std::string_view key);

std::string NotAllowedMessage(std::string_view key);        // "Command <key> not allowed by ACL"
std::string CommandNotFoundMessage(std::string_view name);  // "Command <name> not found"
std::string GroupNotFoundMessage(std::string_view group);   // "plugin <group> not found"

struct CheckOutcome {
  enum class Verdict { Refused, Dispatch };
  Verdict verdict = Verdict::Refused;
  std::string refusal;  // Refused: the not-allowed message
  CommandKey key;
  // Dispatch: the grants that apply (none in this shell), handed to the command.
  std::optional<std::vector<CommandGrant>> grants;
};

// The grant table and the permission catalogue of a running shell, behind one lock.
// Any thread; the lock is held only while the table is read, never during dispatch.
class AccessControl {
 public:
  AccessControl(GrantTable grants, PermissionCatalogue catalogue);

  CheckOutcome Check(std::string_view key, std::string_view windowLabel,
                     std::string_view webviewLabel, const PageOrigin& origin) const;

 private:
  mutable std::mutex mutex_;
  GrantTable grants_;
  PermissionCatalogue catalogue_;
};

}  // namespace valdenne::acl
