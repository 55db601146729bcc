#pragma once

// One command call from a page and its answer, whichever transport carried them.

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/http.h"

namespace valdenne::bridge {

// A request body: a JSON value or bytes. JSON that arrives as text is only checked when
// the request is read and parsed when a command first asks for it, so a refused call
// never pays for building the value. Views into the message it was read from; used by
// one thread at a time.
class BridgeBody {
 public:
  enum class Kind { Json, Bytes };

  BridgeBody() : BridgeBody(Kind::Json, "{}") {}
  static BridgeBody FromJson(nlohmann::json value);
  // `text` must be JSON text (nlohmann::json::accept holds).
  static BridgeBody FromCheckedJsonText(std::string_view text) {
    return BridgeBody(Kind::Json, text);
  }
  static BridgeBody FromBytes(std::string_view bytes) { return BridgeBody(Kind::Bytes, bytes); }

  Kind kind() const { return kind_; }
  // Json only.
  const nlohmann::json& json() const;
  // Bytes only.
  std::string_view bytes() const { return text_; }

 private:
  BridgeBody(Kind kind, std::string_view text) : kind_(kind), text_(text) {}

  Kind kind_;
  std::string_view text_;
  mutable std::optional<nlohmann::json> json_;
};

// Views into the message it was read from (the HTTP request, or the post message and
// its source URL); valid while that message lives, which covers the whole dispatch.
struct BridgeRequest {
  std::string command;
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  boost::urls::url_view pageUrl;
  // Set when the page's URL had to be re-encoded to be read (acl::ReadPageUrl); pageUrl
  // then views it.
  std::shared_ptr<const boost::urls::url> pageUrlStorage;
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
