#include "host/chromium/paused_request.h"

#include <new>
#include <optional>

#include "host/chromium/devtools_framing.h"
#include "host/chromium/devtools_reader.h"

namespace valdenne::host::chromium {
namespace {

constexpr char kUnreadableBody[] = "the request body could not be read";

// The entries carry the bytes exactly; "postData" alone is the body only where the
// browser sent no entries (it is the same bytes when they are UTF-8, and lossy otherwise).
// The browser sends the whole body in the event; it is sized up before any of it is
// decoded or copied, and one over the limit is the request's failure.
Result<std::string> ReadBody(const nlohmann::json& request) {
  if (auto entries = request.find("postDataEntries"); entries != request.end()) {
    if (!entries->is_array()) return Error{kUnreadableBody};
    std::size_t encoded = 0;
    for (const nlohmann::json& entry : *entries) {
      auto bytes = entry.find("bytes");
      if (bytes == entry.end() || !bytes->is_string()) return Error{kUnreadableBody};
      encoded += bytes->get_ref<const std::string&>().size();
    }
    // Four characters of base64 carry three bytes; padding makes the estimate at most two
    // bytes per entry too high, so the decoded size is checked again below.
    if (encoded / 4 * 3 > kRequestBodyLimit + 2 * entries->size()) {
      return Error{std::string(kRequestBodyTooLarge)};
    }
    std::string body;
    for (const nlohmann::json& entry : *entries) {
      std::optional<std::string> decoded =
          Base64Decode(entry.at("bytes").get_ref<const std::string&>());
      if (!decoded) return Error{kUnreadableBody};
      body += *decoded;
    }
    if (body.size() > kRequestBodyLimit) return Error{std::string(kRequestBodyTooLarge)};
    return body;
  }
  if (auto text = request.find("postData"); text != request.end() && text->is_string()) {
    if (text->get_ref<const std::string&>().size() > kRequestBodyLimit) {
      return Error{std::string(kRequestBodyTooLarge)};
    }
    return text->get<std::string>();
  }
  if (request.value("hasPostData", false)) return Error{kUnreadableBody};
  return std::string();
}

Result<HttpRequest> ReadRequest(const nlohmann::json& request, std::string url) {
  // Only a body makes a paused request too large to read whole.
  if (request.contains(kHeadOnlyMember)) return Error{std::string(kRequestBodyTooLarge)};
  HttpRequest converted;
  converted.method = request.value("method", "");
  converted.url = std::move(url);
  if (auto headers = request.find("headers"); headers != request.end() && headers->is_object()) {
    for (const auto& [name, value] : headers->items()) {
      if (value.is_string()) converted.headers.push_back({name, value.get<std::string>()});
    }
  }
  Result<std::string> body = ReadBody(request);
  if (!body) return std::move(body).take_error();
  converted.body = std::move(*body);
  return converted;
}

}  // namespace

Result<HttpRequest> ConvertRequest(const nlohmann::json& request, std::string url) {
  // A page's request is that request's failure, never the event loop's.
  try {
    return ReadRequest(request, std::move(url));
  } catch (const std::bad_alloc&) {
    return Error{"the request could not be read: out of memory"};
  }
}

PausedRoute RoutePausedRequest(const PausedFacts& facts) {
  if (facts.document) {
    if (facts.navigationCancelled) return PausedRoute::Abort;
    if (!facts.matchesFilter) return PausedRoute::Continue;
  }
  return facts.hostListening ? PausedRoute::ToHost : PausedRoute::Refuse;
}

}  // namespace valdenne::host::chromium
