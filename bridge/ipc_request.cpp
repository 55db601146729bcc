#include "bridge/ipc_request.h"

#include <boost/url/parse.hpp>

#include "acl/page_origin.h"
#include "bridge/json_scan.h"
#include "bridge/media_type.h"
#include "bridge/names.h"
#include "bridge/text_encoding.h"

namespace valdenne::bridge {

namespace {

constexpr std::string_view kDefaultContentType = "application/octet-stream";

// The path of the request URL, still percent-encoded. Read by hand rather than with a
// URI parser: a page may fetch an address with characters (such as a raw "|") that the
// browser sends as they are but that a strict parser refuses.
std::string_view EncodedPath(std::string_view url) {
  const std::size_t schemeEnd = url.find("://");
  const std::size_t start =
      schemeEnd == std::string_view::npos ? url.find('/') : url.find('/', schemeEnd + 3);
  if (start == std::string_view::npos) return {};
  std::string_view path = url.substr(start);
  return path.substr(0, path.find_first_of("?#"));
}

Result<std::string_view> TextHeader(const HttpRequest& request, std::string_view name) {
  const HttpHeader* header = FindHeader(request.headers, name);
  if (header == nullptr) return Error{"missing " + std::string(name) + " header"};
  if (!IsHeaderText(header->value)) {
    return Error{std::string(name) + " header value must be a string"};
  }
  return std::string_view(header->value);
}

Result<std::uint32_t> NumberHeader(const HttpRequest& request, std::string_view name) {
  Result<std::string_view> text = TextHeader(request, name);
  if (!text) return std::move(text).take_error();
  std::optional<std::uint32_t> number = ParseDecimalU32(*text);
  if (!number) return Error{std::string(name) + " header value must be a numeric string"};
  return *number;
}

Result<BridgeRequest> ParseRequest(const HttpRequest& request) {
  BridgeRequest parsed;
  std::string_view path = EncodedPath(request.url);
  if (!path.empty()) path.remove_prefix(1);
  parsed.command = PercentDecode(path);
  if (!IsUtf8(parsed.command)) parsed.command = RepairUtf8(parsed.command);

  std::string_view contentTypeText = kDefaultContentType;
  if (const HttpHeader* header = FindHeader(request.headers, "Content-Type");
      header != nullptr && IsHeaderText(header->value)) {
    contentTypeText = header->value;
  }
  // "*/*" reads as the wildcard type, which the media-type grammar covers as it is.
  std::optional<MediaType> contentType = ParseMediaType(contentTypeText);
  if (!contentType) return Error{"unknown content type"};

  Result<std::string_view> key = TextHeader(request, kInvokeKeyHeader);
  if (!key) return std::move(key).take_error();
  parsed.key = *key;

  Result<std::string_view> origin = TextHeader(request, "Origin");
  if (!origin) return std::move(origin).take_error();
  // An opaque origin arrives as "null", which has no scheme and so is no URL.
  std::optional<boost::urls::url_view> pageUrl = acl::ReadPageUrl(*origin, parsed.pageUrlStorage);
  if (!pageUrl) return Error{"Origin header is not a valid URL"};
  parsed.pageUrl = *pageUrl;

  Result<std::uint32_t> callback = NumberHeader(request, kCallbackHeader);
  if (!callback) return std::move(callback).take_error();
  parsed.callback = *callback;
  Result<std::uint32_t> error = NumberHeader(request, kErrorHeader);
  if (!error) return std::move(error).take_error();
  parsed.error = *error;

  if (contentType->IsExactly("application", "octet-stream")) {
    parsed.body = BridgeBody::FromBytes(request.body);
  } else if (contentType->IsExactly("application", "json")) {
    if (request.body.empty()) {
      parsed.body = BridgeBody();
    } else {
      // One scan gives both the check and the reader's message; the value itself is built
      // only if a command asks for it.
      JsonSyntaxScan scan;
      if (!ScanJson(request.body, scan)) {
        return Error{scan.error().value_or("the body is not JSON")};
      }
      parsed.body = BridgeBody::FromCheckedJsonText(request.body);
    }
  } else {
    return Error{"content type " + std::string(contentTypeText) + " is not implemented"};
  }
  parsed.headers = request.headers;
  return parsed;
}

}  // namespace

Result<BridgeRequest> ParseIpcRequest(const HttpRequest& request) {
  try {
    return ParseRequest(request);
  } catch (const std::bad_alloc&) {
    return Error{"the request could not be read: out of memory"};
  }
}

}  // namespace valdenne::bridge
