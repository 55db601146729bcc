#pragma once

// Command groups and the dispatch of checked calls to them.

#include <boost/url/url_view.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "acl/request_check.h"
#include "bridge/bridge_request.h"
#include "bridge/script_set.h"

namespace valdenne::bridge {

// The grants that apply to a call (none in this shell), handed to the command.
using CommandGrants = std::optional<std::vector<acl::CommandGrant>>;

enum class NavigationDecision { Allow, Deny };

// One namespace of page-callable commands, reached as "plugin:<name>|<command>".
// Handle runs on the thread that dispatches the call (the main thread); a group guards
// any state it shares with other threads itself.
class CommandGroup {
 public:
  virtual ~CommandGroup() = default;

  virtual std::string_view name() const = 0;

  // The script every page receives for this group, already wrapped; most groups have none.
  virtual std::optional<BridgeScript> initScript() const { return std::nullopt; }

  // Asked before a web view navigates.
  virtual NavigationDecision OnNavigation(boost::urls::url_view /*url*/) {
    return NavigationDecision::Allow;
  }

  // nullopt: the group has no command of that name.
  virtual std::optional<BridgeResponse> Handle(std::string_view command,
                                               const BridgeRequest& request,
                                               const CommandGrants& grants) = 0;
};

// Application commands (keys without the group prefix). nullopt: unknown command.
using AppCommandHandler = std::function<std::optional<BridgeResponse>(
    std::string_view command, const BridgeRequest& request, const CommandGrants& grants)>;

// The shell's own handler: it has no application commands.
AppCommandHandler NoAppCommands();

// The registered groups, in registration order. Any thread: the list has its own lock,
// held while a call's group is looked up and released before the group runs the call.
class CommandRouter {
 public:
  explicit CommandRouter(AppCommandHandler appCommands = NoAppCommands());

  void Register(std::shared_ptr<CommandGroup> group);

  // The groups' initialisation scripts, in registration order.
  std::vector<BridgeScript> InitScripts() const;

  // Allow unless a group denies.
  NavigationDecision OnNavigation(boost::urls::url_view url) const;

  // A refused call becomes a failure with the refusal text; a call that passed goes to
  // its command, or fails with the command-not-found or group-not-found message.
  BridgeResponse Dispatch(const acl::CheckOutcome& outcome, const BridgeRequest& request) const;

 private:
  std::shared_ptr<CommandGroup> FindGroup(std::string_view name) const;

  AppCommandHandler appCommands_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<CommandGroup>> groups_;
};

}  // namespace valdenne::bridge
