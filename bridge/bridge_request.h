#pragma once

// One command call from a page and its answer, whichever transport carried them.

#include <boost/url/url_view.hpp>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/http.h"

namespace valdenne::bridge {

// A JSON value, or bytes (a view into the message the request was read from).
using BridgeBody = std::variant<nlohmann::json, std::string_view>;

// Views into the message it was read from (the HTTP request, or the post message and
// its source URL); valid while that message lives, which covers the whole dispatch.
struct BridgeRequest {
  std::string command;
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  boost::urls::url_view pageUrl;
  BridgeBody body;
  std::span<const HttpHeader> headers;
  std::string_view key;
};

// The first header of that name (compared case-insensitively), if any.
const HttpHeader* FindRequestHeader(std::span<const HttpHeader> headers, std::string_view name);

class BridgeResponse {
 public:
  enum class Kind {
    JsonSuccess,   // content: JSON text
    BytesSuccess,  // content: bytes
    Failure,       // content: JSON text of the failure value
  };

  // JSON text travels as the command produced it, without being parsed again.
  static BridgeResponse JsonSuccess(std::string jsonText) {
    return BridgeResponse(Kind::JsonSuccess, std::move(jsonText));
  }
  static BridgeResponse BytesSuccess(std::string bytes) {
    return BridgeResponse(Kind::BytesSuccess, std::move(bytes));
  }
  static BridgeResponse Failure(std::string jsonText) {
    return BridgeResponse(Kind::Failure, std::move(jsonText));
  }
  // A failure whose value is the message as a JSON string: refusals and transport errors.
  static BridgeResponse FailureMessage(std::string_view message);

  Kind kind() const { return kind_; }
  const std::string& content() const& { return content_; }
  std::string content() && { return std::move(content_); }

 private:
  BridgeResponse(Kind kind, std::string content) : kind_(kind), content_(std::move(content)) {}
  Kind kind_;
  std::string content_;
};

}  // namespace valdenne::bridge
