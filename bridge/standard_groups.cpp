/*
 * Builds the command groups that exist at start and gives them to the router in a fixed order. The
 * path and event scripts are rendered from templates first, then passed through WrapGroupScript
 * and held by a StandardGroup until initScript is asked for a copy. Groups without a script hold
 * nullopt, and the channel group comes last.
 */
#include "bridge/standard_groups.h"

#include <array>
#include <string>

#include "bridge/names.h"
#include "bridge/template.h"
#include "generated/bridge_scripts.h"

namespace valdenne::bridge {

namespace {

// A standard group as this shell has it: its commands are reachable by no page, so it
// answers none of them; some give pages a script.
class StandardGroup final : public CommandGroup {
 public:
  StandardGroup(std::string_view name, std::optional<BridgeScript> script)
      : name_(name), script_(std::move(script)) {}

  std::string_view name() const override { return name_; }
  std::optional<BridgeScript> initScript() const override { return script_; }
  std::optional<BridgeResponse> Handle(std::string_view, const BridgeRequest&,
                                       const CommandGrants&) override {
    return std::nullopt;
  }

 private:
  // A view, not a copy: the text must outlive the group. RegisterStandardGroups passes string
  // literals, which do.
  std::string_view name_;
  std::optional<BridgeScript> script_;
};

BridgeScript PathGroupScript(const PlatformValues& platform) {
  const std::array substitutions = {
      TextPlaceholder("sep", platform.pathSeparator),
      TextPlaceholder("delimiter", platform.pathDelimiter),
  };
  return WrapGroupScript(RenderTemplate(scripts::kPathGroup, substitutions), MainFrameOnly::Yes);
}

BridgeScript EventGroupScript() {
  // Rendered before the outer template because RenderTemplate never searches inserted text:
  // listener placeholders left open here would reach the page unfilled. The two argument names go
  // in as bare identifiers, the object name as a string expression.
  const std::array listenerParts = {
      RawPlaceholder("event_arg", "event"),
      RawPlaceholder("event_id_arg", "eventId"),
      TextPlaceholder("listeners_object_name", kEventListenersObjectName),
  };
  const std::array substitutions = {
      RawPlaceholder("unregister_listener_function",
                     RenderTemplate(scripts::kUnregisterListener, listenerParts)),
  };
  return WrapGroupScript(RenderTemplate(scripts::kEventGroup, substitutions), MainFrameOnly::Yes);
}

}  // namespace

void RegisterStandardGroups(CommandRouter& router, std::shared_ptr<ChannelDataQueue> channelData,
                            const PlatformValues& platform) {
  auto add = [&router](std::string_view name, std::optional<BridgeScript> script = std::nullopt) {
    router.Register(std::make_shared<StandardGroup>(name, std::move(script)));
  };
  add("path", PathGroupScript(platform));
  add("event", EventGroupScript());
  add("window", WrapGroupScript(scripts::kWindowDragRegions, MainFrameOnly::Yes));
  add("webview");
  add("app");
  add("resources");
  add("image");
  add("menu");
  router.Register(std::make_shared<ChannelGroup>(std::move(channelData)));
}

}  // namespace valdenne::bridge
