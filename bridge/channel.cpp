/*
 * Lets a page collect each stored payload once. Put files the bytes under a number; the fetch
 * command reads that number from a request header, takes the entry out of the shared queue and
 * answers with the raw bytes. A second fetch of the same number therefore fails unless Put has run
 * again.
 */
#include "bridge/channel.h"

#include "bridge/names.h"
#include "bridge/text_encoding.h"

namespace valdenne::bridge {

void ChannelDataQueue::Put(std::uint32_t id, std::string bytes) {
  std::lock_guard lock(mutex_);
  // Bytes still waiting under the same number are replaced and lost.
  entries_.insert_or_assign(id, std::move(bytes));
}

std::optional<std::string> ChannelDataQueue::Take(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto entry = entries_.find(id);
  if (entry == entries_.end()) return std::nullopt;
  std::string bytes = std::move(entry->second);
  entries_.erase(entry);
  return bytes;
}

ChannelGroup::ChannelGroup(std::shared_ptr<ChannelDataQueue> queue) : queue_(std::move(queue)) {}

std::string_view ChannelGroup::name() const { return acl::kChannelGroupName; }

std::optional<BridgeResponse> ChannelGroup::Handle(std::string_view command,
                                                   const BridgeRequest& request,
                                                   const CommandGrants& /*grants*/) {
  if (command != "fetch") return std::nullopt;
  const HttpHeader* header = FindRequestHeader(request.headers, kChannelIdHeader);
  std::optional<std::uint32_t> id;
  // Text that fails either test leaves id empty and is answered like an absent header.
  if (header && IsHeaderText(header->value)) id = ParseDecimalU32(header->value);
  if (!id) return BridgeResponse::FailureMessage("missing channel id header");
  std::optional<std::string> bytes = queue_->Take(*id);
  if (!bytes) return BridgeResponse::FailureMessage("data not found");
  return BridgeResponse::BytesSuccess(std::move(*bytes));
}

}  // namespace valdenne::bridge
