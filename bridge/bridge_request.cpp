#include "bridge/bridge_request.h"

#include "bridge/text_encoding.h"

namespace valdenne::bridge {

const HttpHeader* FindRequestHeader(std::span<const HttpHeader> headers, std::string_view name) {
  for (const HttpHeader& header : headers) {
    if (EqualsIgnoringAsciiCase(header.name, name)) return &header;
  }
  return nullptr;
}

BridgeResponse BridgeResponse::FailureMessage(std::string_view message) {
  return Failure(JsonStringOf(message));
}

}  // namespace valdenne::bridge
