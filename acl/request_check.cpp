/*
 * Decides whether a bridge request may run its command. Check looks the key up in the grant table
 * under the lock, splits the key into its parts, and joins the two results into a verdict: a
 * refusal with its text, or a dispatch that carries the grants found. A group command without a
 * grant is refused, apart from the channel fetch; an application command is held to the same rule
 * only for a remote page or when the table asks for it.
 */
#include "acl/request_check.h"

#include <algorithm>

namespace valdenne::acl {

namespace {

constexpr std::string_view kGroupPrefix = "plugin:";

// One match on either label is enough, so a grant that names a window covers the webviews in it
// whatever their own labels. A grant with both pattern lists empty matches nothing.
bool LabelsMatch(const CommandGrant& grant, std::string_view windowLabel,
                 std::string_view webviewLabel) {
  auto matches = [](std::string_view label) {
    return [label](const std::string& pattern) { return MatchesLabelPattern(pattern, label); };
  };
  return std::ranges::any_of(grant.webviewPatterns, matches(webviewLabel)) ||
         std::ranges::any_of(grant.windowPatterns, matches(windowLabel));
}

// The grants that apply to this call, or nothing. A matching deny entry wins whatever
// labels it names.
std::optional<std::vector<CommandGrant>> ResolveGrants(const GrantTable& table,
                                                       std::string_view key,
                                                       std::string_view windowLabel,
                                                       std::string_view webviewLabel,
                                                       const PageOrigin& origin) {
  // Denials come first, so an allow entry for the same key can't take effect once one matches the
  // origin. A denial for a different origin falls through to the allow list.
  if (auto denied = table.deniedCommands.find(key); denied != table.deniedCommands.end()) {
    if (std::ranges::any_of(denied->second, [&](const CommandGrant& grant) {
          return grant.origin.Matches(origin);
        })) {
      return std::nullopt;
    }
  }
  auto allowed = table.allowedCommands.find(key);
  if (allowed == table.allowedCommands.end()) return std::nullopt;
  std::vector<CommandGrant> applying;
  for (const CommandGrant& grant : allowed->second) {
    if (grant.origin.Matches(origin) && LabelsMatch(grant, windowLabel, webviewLabel)) {
      applying.push_back(grant);
    }
  }
  // An empty list is turned into no value, because Check tests only whether grants are present,
  // not how many there are.
  if (applying.empty()) return std::nullopt;
  return applying;
}

}  // namespace

CommandKey SplitCommandKey(std::string_view key) {
  CommandKey split;
  if (!key.starts_with(kGroupPrefix)) {
    split.kind = CommandKey::Kind::Application;
    split.command = std::string(key);
    return split;
  }
  split.kind = CommandKey::Kind::Group;
  std::string_view rest = key.substr(kGroupPrefix.size());
  // With no bar, groupEnd is npos and substr takes all that is left: "plugin:window" gives group
  // "window" and an empty command. "plugin:window|close|x" gives "window" and "close".
  const std::size_t groupEnd = rest.find('|');
  split.group = std::string(rest.substr(0, groupEnd));
  if (groupEnd != std::string_view::npos) {
    std::string_view afterGroup = rest.substr(groupEnd + 1);
    split.command = std::string(afterGroup.substr(0, afterGroup.find('|')));
  }
  return split;
}

std::string NotAllowedMessage(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

std::string CommandNotFoundMessage(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

std::string GroupNotFoundMessage(std::string_view group) {
  return "plugin " + std::string(group) + " not found";
}

AccessControl::AccessControl(GrantTable grants, PermissionCatalogue catalogue)
    : grants_(std::move(grants)), catalogue_(std::move(catalogue)) {}

CheckOutcome AccessControl::Check(std::string_view key, std::string_view windowLabel,
                                  std::string_view webviewLabel, const PageOrigin& origin) const {
  CheckOutcome outcome;
  bool checkAppCommands = false;
  {
    // The grants are copied out and the flag is read under one lock, so both come from the same
    // state of the table and stay usable after the lock is released.
    std::lock_guard lock(mutex_);
    outcome.grants = ResolveGrants(grants_, key, windowLabel, webviewLabel, origin);
    checkAppCommands = grants_.checkAppCommands;
  }
  outcome.key = SplitCommandKey(key);

  bool examined = true;
  switch (outcome.key.kind) {
    case CommandKey::Kind::Group:
      break;
    case CommandKey::Kind::Application:
      examined = origin.kind() == PageOrigin::Kind::Remote || checkAppCommands;
      break;
  }

  // The exemption compares the whole key, not the split parts: a fetch key with a further "|x"
  // still needs a grant.
  if (examined && !outcome.grants && key != kChannelFetchCommand) {
    outcome.verdict = CheckOutcome::Verdict::Refused;
    outcome.refusal = NotAllowedMessage(key);
  } else {
    outcome.verdict = CheckOutcome::Verdict::Dispatch;
  }
  return outcome;
}

}  // namespace valdenne::acl
