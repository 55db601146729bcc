/*
 * Renders the bridge's script templates and assembles the list of scripts for a web view.
 * BuildBridgeScriptSet puts four fixed scripts first (bridge object, transport, labels, core) and
 * the command groups' scripts after them. The core script is itself a template whose parts are
 * rendered first and then inserted. The transport script arrives as finished text in the inputs;
 * RenderTransportScript produces such text from a key and the platform's values.
 */
#include "bridge/script_set.h"

#include <array>

#include "acl/request_check.h"
#include "bridge/names.h"
#include "bridge/template.h"
#include "generated/bridge_scripts.h"

namespace valdenne::bridge {

namespace {

std::string_view PatternName(config::BridgePattern pattern) {
  switch (pattern) {
    case config::BridgePattern::Brownfield:
      return "brownfield";
    case config::BridgePattern::Isolation:
      return "isolation";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new pattern lacks a case.
  return "brownfield";
}

// The script receives the pattern as a JSON object, such as {"pattern":"isolation"}, not as a bare
// name.
std::string RenderPatternScript(config::BridgePattern pattern) {
  Result<TemplateSubstitution> value =
      ValuePlaceholder("pattern", nlohmann::json{{"pattern", PatternName(pattern)}});
  const std::array substitutions = {std::move(value).value()};
  return RenderTemplate(scripts::kPattern, substitutions);
}

std::string RenderCoreScript(UseHttpsScheme useHttpsScheme) {
  // Stays "http" unless the setting is Yes.
  std::string_view scheme = "http";
  switch (useHttpsScheme) {
    case UseHttpsScheme::Yes:
      scheme = "https";
      break;
    case UseHttpsScheme::No:
      break;
  }
  const std::array substitutions = {TextPlaceholder("protocol_scheme", scheme)};
  return RenderTemplate(scripts::kCoreApi, substitutions);
}

std::string RenderEventDispatcherScript() {
  const std::array substitutions = {
      TextPlaceholder("listeners_function_name", kEventListenersFunctionName),
      TextPlaceholder("listeners_object_name", kEventListenersObjectName),
  };
  return RenderTemplate(scripts::kEventDispatcher, substitutions);
}

std::string RenderBridgeCore(const config::SecuritySettings& security,
                             UseHttpsScheme useHttpsScheme) {
  // The freeze script is included only when the setting asks for it; otherwise its placeholder is
  // filled with empty text.
  std::string_view freeze = security.freezeObjectPrototype ? scripts::kFreezePrototype : "";
  const std::array isolationOrigin = {TextPlaceholder("isolation_origin", "")};
  const std::array parts = {
      RawPlaceholder("pattern_script", RenderPatternScript(security.bridgePattern)),
      RawPlaceholder("ipc_script", RenderTemplate(scripts::kDispatcher, isolationOrigin)),
      RawPlaceholder("core_script", RenderCoreScript(useHttpsScheme)),
      RawPlaceholder("event_initialization_script", RenderEventDispatcherScript()),
      RawPlaceholder("freeze_prototype", freeze),
  };
  return RenderTemplate(scripts::kBridgeCore, parts);
}

}  // namespace

std::string_view WebMessageScript() { return scripts::kWebMessage; }

// The result contains the key's text, so the rule against logging or storing the key covers this
// string too.
std::string RenderTransportScript(const BridgeKey& key, const PlatformValues& platform) {
  const std::array substitutions = {
      RawPlaceholder("process_ipc_message_fn", scripts::kProcessIpcMessage),
      TextPlaceholder("os_name", platform.osName),
      TextPlaceholder("fetch_channel_data_command", acl::kChannelFetchCommand),
      TextPlaceholder("invoke_key", key.text()),
  };
  return RenderTemplate(scripts::kBridgeTransport, substitutions);
}

// The function scope keeps the script's own var and function declarations from becoming globals of
// the page. The closing part follows on the same line, so the script must not end in a "//"
// comment without a line break.
BridgeScript WrapGroupScript(std::string_view script, MainFrameOnly mainFrameOnly) {
  return {"(function () { " + std::string(script) + " })();", mainFrameOnly};
}

Result<BridgeScriptSet> BuildBridgeScriptSet(const BridgeScriptInputs& inputs) {
  // Labels are the only inputs that can fail here, so both are checked before the set is begun.
  Result<TemplateSubstitution> windowLabel = ValuePlaceholder("window_label", inputs.windowLabel);
  if (!windowLabel) return std::move(windowLabel).take_error();
  Result<TemplateSubstitution> webviewLabel =
      ValuePlaceholder("webview_label", inputs.webviewLabel);
  if (!webviewLabel) return std::move(webviewLabel).take_error();
  const std::array labels = {std::move(*windowLabel), std::move(*webviewLabel)};

  BridgeScriptSet set;
  // The 4 counts the fixed scripts pushed below; it only sizes the allocation.
  set.reserve(4 + inputs.groupScripts.size());
  set.push_back({std::string(scripts::kBridgeObject), MainFrameOnly::Yes});
  set.push_back({std::string(inputs.transportScript), MainFrameOnly::Yes});
  set.push_back({RenderTemplate(scripts::kLabels, labels), MainFrameOnly::Yes});
  set.push_back({RenderBridgeCore(inputs.security, inputs.useHttpsScheme), MainFrameOnly::Yes});
  // Group scripts keep their registration's own main-frame setting, unlike the four above, which
  // are always limited to the main frame.
  set.insert(set.end(), inputs.groupScripts.begin(), inputs.groupScripts.end());
  return set;
}

}  // namespace valdenne::bridge
