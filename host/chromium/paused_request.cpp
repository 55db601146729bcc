#include "host/chromium/paused_request.h"

#include <optional>

#include "host/chromium/devtools_framing.h"

namespace valdenne::host::chromium {
namespace {

constexpr char kUnreadableBody[] = "the request body could not be read";

// The entries carry the bytes exactly; "postData" alone is the body only where the
// browser sent no entries (it is the same bytes when they are UTF-8, and lossy otherwise).
Result<std::string> ReadBody(const nlohmann::json& request) {
  if (auto entries = request.find("postDataEntries"); entries != request.end()) {
    if (!entries->is_array()) return Error{kUnreadableBody};
    std::string body;
    for (const nlohmann::json& entry : *entries) {
      auto bytes = entry.find("bytes");
      if (bytes == entry.end() || !bytes->is_string()) return Error{kUnreadableBody};
      std::optional<std::string> decoded = Base64Decode(bytes->get_ref<const std::string&>());
      if (!decoded) return Error{kUnreadableBody};
      body += *decoded;
    }
    return body;
  }
  if (auto text = request.find("postData"); text != request.end() && text->is_string()) {
    return text->get<std::string>();
  }
  if (request.value("hasPostData", false)) return Error{kUnreadableBody};
  return std::string();
}

}  // namespace

Result<HttpRequest> ConvertRequest(const nlohmann::json& request, std::string url) {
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

PausedRoute RoutePausedRequest(const PausedFacts& facts) {
  if (facts.document) {
    if (facts.navigationCancelled) return PausedRoute::Abort;
    if (!facts.matchesFilter) return PausedRoute::Continue;
  }
  return facts.hostListening ? PausedRoute::ToHost : PausedRoute::Refuse;
}

}  // namespace valdenne::host::chromium
