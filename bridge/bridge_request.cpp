/*
 * Looks up request headers in order, builds JSON bodies and failure answers, and puts off parsing
 * a body's text until its value is wanted.
 */
#include "bridge/bridge_request.h"

#include "base/check.h"
#include "bridge/text_encoding.h"

namespace valdenne::bridge {

const HttpHeader* FindRequestHeader(std::span<const HttpHeader> headers, std::string_view name) {
  for (const HttpHeader& header : headers) {
    if (EqualsIgnoringAsciiCase(header.name, name)) return &header;
  }
  return nullptr;
}

BridgeBody BridgeBody::FromJson(nlohmann::json value) {
  BridgeBody body(Kind::Json, {});
  // With json_ already set, json() never parses the empty text_.
  body.json_ = std::move(value);
  return body;
}

const nlohmann::json& BridgeBody::json() const {
  VALDENNE_DCHECK(kind_ == Kind::Json);
  // Parsed once, then kept; exceptions are off, so malformed text would give a discarded value.
  if (!json_) json_ = nlohmann::json::parse(text_, nullptr, false);
  return *json_;
}

BridgeResponse BridgeResponse::FailureMessage(std::string_view message) {
  return Failure(JsonStringOf(message));
}

}  // namespace valdenne::bridge
