#pragma once

// The bridge's channel group and its data queue: channel messages too large to send as a
// script wait in the queue until the page fetches them by number.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "bridge/command_router.h"

namespace valdenne::bridge {

// Any thread; one lock guards the queue.
class ChannelDataQueue {
 public:
  void Put(std::uint32_t id, std::string bytes);
  // Removes and returns the entry.
  std::optional<std::string> Take(std::uint32_t id);

 private:
  std::mutex mutex_;
  std::map<std::uint32_t, std::string> entries_;
};

// "__TRUSS_CHANNEL__" with its one command, "fetch".
class ChannelGroup final : public CommandGroup {
 public:
  explicit ChannelGroup(std::shared_ptr<ChannelDataQueue> queue);

  std::string_view name() const override;
  std::optional<BridgeResponse> Handle(std::string_view command, const BridgeRequest& request,
                                       const CommandGrants& grants) override;

 private:
  std::shared_ptr<ChannelDataQueue> queue_;
};

}  // namespace valdenne::bridge
