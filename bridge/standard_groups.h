#pragma once

// The command groups the shell registers at start. Pages can reach none of their
// commands (the empty grant table refuses them all); three of them give every page a
// script.

#include <memory>

#include "base/result.h"
#include "bridge/channel.h"
#include "bridge/command_router.h"
#include "bridge/platform_values.h"

namespace valdenne::bridge {

// "path", "event", "window", "webview", "app", "resources", "image", "menu" (no tray
// group), then the channel group serving `channelData`.
void RegisterStandardGroups(CommandRouter& router, std::shared_ptr<ChannelDataQueue> channelData,
                            const PlatformValues& platform);

}  // namespace valdenne::bridge
