#pragma once

// The scripts injected into every document of a shell web view, before the page's own.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "bridge/key.h"
#include "bridge/platform_values.h"
#include "config/shell_settings.h"

namespace valdenne::bridge {

// Carried with each script; the web-view layer decides whether to use it.
enum class MainFrameOnly { Yes, No };

struct BridgeScript {
  std::string text;
  MainFrameOnly mainFrameOnly = MainFrameOnly::Yes;
};
using BridgeScriptSet = std::vector<BridgeScript>;

enum class UseHttpsScheme { Yes, No };

// The post-message transport's page end. The web-view layer registers it ahead of the
// set that BuildBridgeScriptSet returns.
std::string_view WebMessageScript();

// The bridge transport script, the one script that carries the key. Rendered once per
// process.
std::string RenderTransportScript(const BridgeKey& key, const PlatformValues& platform);

// A command group's initialisation script as every page receives it.
BridgeScript WrapGroupScript(std::string_view script, MainFrameOnly mainFrameOnly);

struct BridgeScriptInputs {
  std::string_view transportScript;  // from RenderTransportScript
  std::string_view windowLabel;
  std::string_view webviewLabel;
  const config::SecuritySettings& security;
  UseHttpsScheme useHttpsScheme = UseHttpsScheme::No;
  // The command groups' initialisation scripts, in registration order.
  std::span<const BridgeScript> groupScripts;
};

// The set for one web view: bridge object, transport, labels, bridge core, then the
// group scripts. Fails only for labels that are not UTF-8.
Result<BridgeScriptSet> BuildBridgeScriptSet(const BridgeScriptInputs& inputs);

}  // namespace valdenne::bridge
