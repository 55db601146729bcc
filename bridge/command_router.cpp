/*
 * Carries a permission outcome to its handler and always comes back with an answer. A refusal is
 * answered before any handler is looked up; otherwise the key's kind picks the application handler
 * or a registered group. Handlers return nullopt for a command they don't know, which Dispatch
 * turns into a failure message. The mutex guards the list of groups, and Dispatch and OnNavigation
 * release it before they run a group's own handling.
 */
#include "bridge/command_router.h"

namespace valdenne::bridge {

AppCommandHandler NoAppCommands() {
  return [](std::string_view, const BridgeRequest&,
            const CommandGrants&) -> std::optional<BridgeResponse> { return std::nullopt; };
}

CommandRouter::CommandRouter(AppCommandHandler appCommands)
    : appCommands_(std::move(appCommands)) {}

void CommandRouter::Register(std::shared_ptr<CommandGroup> group) {
  std::lock_guard lock(mutex_);
  groups_.push_back(std::move(group));
}

std::vector<BridgeScript> CommandRouter::InitScripts() const {
  // Unlike OnNavigation, this calls the groups with the lock held, so initScript() should not call
  // back into the router.
  std::lock_guard lock(mutex_);
  std::vector<BridgeScript> scripts;
  for (const auto& group : groups_) {
    if (std::optional<BridgeScript> script = group->initScript()) {
      scripts.push_back(std::move(*script));
    }
  }
  return scripts;
}

NavigationDecision CommandRouter::OnNavigation(boost::urls::url_view url) const {
  std::vector<std::shared_ptr<CommandGroup>> groups;
  {
    std::lock_guard lock(mutex_);
    // The copied pointers keep the groups alive while they are asked without the lock.
    groups = groups_;
  }
  for (const auto& group : groups) {
    switch (group->OnNavigation(url)) {
      case NavigationDecision::Allow:
        break;
      case NavigationDecision::Deny:
        // One denial settles it: after Allow, Deny, a third group is not asked.
        return NavigationDecision::Deny;
    }
  }
  return NavigationDecision::Allow;
}

std::shared_ptr<CommandGroup> CommandRouter::FindGroup(std::string_view name) const {
  std::lock_guard lock(mutex_);
  for (const auto& group : groups_) {
    // If two groups share a name, the one registered first gets the commands.
    if (group->name() == name) return group;
  }
  return nullptr;
}

BridgeResponse CommandRouter::Dispatch(const acl::CheckOutcome& outcome,
                                       const BridgeRequest& request) const {
  switch (outcome.verdict) {
    case acl::CheckOutcome::Verdict::Refused:
      return BridgeResponse::FailureMessage(outcome.refusal);
    case acl::CheckOutcome::Verdict::Dispatch:
      break;
  }
  const acl::CommandKey& key = outcome.key;
  switch (key.kind) {
    case acl::CommandKey::Kind::Application: {
      // An empty appCommands_ acts like a handler that knows no command.
      std::optional<BridgeResponse> response =
          appCommands_ ? appCommands_(key.command, request, outcome.grants) : std::nullopt;
      if (!response)
        return BridgeResponse::FailureMessage(acl::CommandNotFoundMessage(key.command));
      return std::move(*response);
    }
    case acl::CommandKey::Kind::Group: {
      std::shared_ptr<CommandGroup> group = FindGroup(key.group);
      if (!group) return BridgeResponse::FailureMessage(acl::GroupNotFoundMessage(key.group));
      std::optional<BridgeResponse> response = group->Handle(key.command, request, outcome.grants);
      if (!response)
        return BridgeResponse::FailureMessage(acl::CommandNotFoundMessage(key.command));
      return std::move(*response);
    }
  }
  return BridgeResponse::FailureMessage(acl::CommandNotFoundMessage(request.command));
}

}  // namespace valdenne::bridge
