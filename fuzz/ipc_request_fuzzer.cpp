// The custom-scheme transport end to end: a request of the "ipc" scheme made of
// fuzzer-chosen method, URL, headers and body goes through parsing, the key test, the
// check and the answer, as a page's fetch does. The answer is checked against an
// independent reading of the transport's rules:
// - a request is answered, or left unanswered only for a wrong key, never both;
// - every answer carries the two access-control headers;
// - a malformed request gets 500 with the first failure in reading order;
// - a refusal is the exact text for the command.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "acl/page_origin.h"
#include "base/http.h"
#include "bridge/media_type.h"
#include "fuzz/bridge_shell.h"
#include "fuzz/property.h"

namespace {

using valdenne::FindHeader;
using valdenne::HttpHeader;
using valdenne::HttpRequest;
using valdenne::HttpResponse;
using valdenne::fuzz::HexDigitValue;
using valdenne::fuzz::IsUtf8;

constexpr std::array<std::string_view, 7> kCommands = {
    "plugin%3Awindow%7Cinternal_toggle_maximize",
    "plugin:__TRUSS_CHANNEL__|fetch",
    "plugin%3A__TRUSS_CHANNEL__%7Cfetch",
    "plugin:",
    "",
    "plugin:event|listen",
    "app_command",
};

constexpr std::array<std::string_view, 7> kContentTypes = {
    "application/json",
    "application/octet-stream",
    "*/*",
    "application/json; charset=utf-8",
    "text/plain",
    "APPLICATION/JSON",
    "application/json ",
};

constexpr std::array<std::string_view, 8> kOrigins = {
    "https://app.valdenne.com",
    "https://app.valdenne.com:443",
    "http://truss.localhost",
    "https://truss.localhost:9",
    "https://login.example.org",
    "http://app.valdenne.com",
    "null",
    "about:blank",
};

// How one of the five bridge headers is sent.
enum class HeaderForm { Right, Absent, Fuzzed, OtherCase, Variant, Count };

HeaderForm PickForm(FuzzedDataProvider& input) {
  // Right most of the time, so that most inputs get as far as the check.
  const auto pick = input.ConsumeIntegralInRange<unsigned>(0, 11);
  switch (pick) {
    case 7:
      return HeaderForm::Absent;
    case 8:
      return HeaderForm::Fuzzed;
    case 9:
      return HeaderForm::OtherCase;
    case 10:
    case 11:
      return HeaderForm::Variant;
    default:
      return HeaderForm::Right;
  }
}

std::string OtherCase(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 32);
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c + 32);
    }
  }
  return out;
}

// The value generators run only when their form is chosen, so that an input means the
// same request whichever compiler built the target.
template <typename Right, typename Variant>
void AddHeader(FuzzedDataProvider& input, HttpRequest& request, std::string_view name, Right right,
               Variant variant) {
  switch (PickForm(input)) {
    case HeaderForm::Right:
      request.headers.push_back({std::string(name), right()});
      break;
    case HeaderForm::Absent:
      break;
    case HeaderForm::Fuzzed:
      request.headers.push_back({std::string(name), input.ConsumeRandomLengthString(64)});
      break;
    case HeaderForm::OtherCase:
      request.headers.push_back({OtherCase(name), right()});
      break;
    case HeaderForm::Variant:
    case HeaderForm::Count:
      request.headers.push_back({std::string(name), variant()});
      break;
  }
}

HttpRequest MakeRequest(FuzzedDataProvider& input) {
  HttpRequest request;
  switch (input.ConsumeIntegralInRange<unsigned>(0, 7)) {
    case 5:
      request.method = "OPTIONS";
      break;
    case 6:
      request.method = "GET";
      break;
    case 7:
      request.method = input.ConsumeRandomLengthString(8);
      break;
    default:
      request.method = "POST";
      break;
  }

  const std::string path = input.ConsumeBool() ? std::string(input.PickValueInArray(kCommands))
                                               : input.ConsumeRandomLengthString(128);
  request.url = input.ConsumeIntegralInRange<unsigned>(0, 15) == 15
                    ? input.ConsumeRandomLengthString(64) + path
                    : "http://ipc.localhost/" + path;

  const std::string key = valdenne::fuzz::TheBridgeShell().key.text();
  const auto contentType = [&] { return std::string(input.PickValueInArray(kContentTypes)); };
  const auto origin = [&] { return std::string(input.PickValueInArray(kOrigins)); };
  AddHeader(input, request, "Content-Type", contentType, contentType);
  AddHeader(
      input, request, "Truss-Invoke-Key", [&] { return key; },
      [&] { return valdenne::fuzz::KeyVariant(key, input.ConsumeIntegral<std::uint8_t>()); });
  AddHeader(input, request, "Origin", origin, origin);
  for (const std::string_view name : {"Truss-Callback", "Truss-Error"}) {
    AddHeader(
        input, request, name,
        [&] { return std::to_string(input.ConsumeIntegral<std::uint32_t>()); },
        [&] {
          // Out of range, negative, or with the sign that is allowed.
          const auto value = input.ConsumeIntegral<std::int64_t>();
          return value >= 0 ? "+" + std::to_string(value) : std::to_string(value);
        });
  }
  if (input.ConsumeBool()) {
    request.headers.push_back(
        {"Truss-Channel-Id", input.ConsumeBool()
                                 ? std::to_string(input.ConsumeIntegral<std::uint8_t>())
                                 : input.ConsumeRandomLengthString(16)});
  }
  const auto extra = input.ConsumeIntegralInRange<unsigned>(0, 2);
  for (unsigned i = 0; i < extra; ++i) {
    std::string name = input.ConsumeRandomLengthString(24);
    request.headers.push_back({std::move(name), input.ConsumeRandomLengthString(48)});
  }
  // Shuffled by a rotation, so that header order matters as little as it should.
  if (!request.headers.empty()) {
    const auto shift = input.ConsumeIntegralInRange<std::size_t>(0, request.headers.size() - 1);
    std::rotate(request.headers.begin(), request.headers.begin() + static_cast<long>(shift),
                request.headers.end());
  }
  request.body = input.ConsumeRemainingBytesAsString();
  return request;
}

// Header text as the transport reads it: tab, or space to "~".
bool IsHeaderText(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (!(c == '\t' || (byte >= 0x20 && byte < 0x7F))) return false;
  }
  return true;
}

std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
        HexDigitValue(text[i + 2]) >= 0) {
      out.push_back(
          static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// What a well-formed request asks for, or the message of its first fault.
struct Reading {
  std::optional<std::string> failure;
  std::string key;
  std::string origin;
  bool jsonBody = false;
};

Reading Read(const HttpRequest& request) {
  Reading reading;
  auto fail = [&](std::string message) {
    reading.failure = std::move(message);
    return reading;
  };

  std::string contentType = "application/octet-stream";
  if (const HttpHeader* header = FindHeader(request.headers, "Content-Type");
      header != nullptr && IsHeaderText(header->value)) {
    contentType = header->value;
  }
  const auto mediaType = valdenne::bridge::ParseMediaType(contentType);
  if (!mediaType) return fail("unknown content type");

  auto text = [&](std::string_view name) -> std::optional<std::string> {
    const HttpHeader* header = FindHeader(request.headers, name);
    if (header == nullptr) {
      reading.failure = "missing " + std::string(name) + " header";
      return std::nullopt;
    }
    if (!IsHeaderText(header->value)) {
      reading.failure = std::string(name) + " header value must be a string";
      return std::nullopt;
    }
    return header->value;
  };
  auto number = [&](std::string_view name) {
    std::optional<std::string> value = text(name);
    if (value && !valdenne::fuzz::DecimalU32(*value)) {
      reading.failure = std::string(name) + " header value must be a numeric string";
    }
  };

  std::optional<std::string> key = text("Truss-Invoke-Key");
  if (!key) return reading;
  reading.key = *key;
  std::optional<std::string> origin = text("Origin");
  if (!origin) return reading;
  std::shared_ptr<const boost::urls::url> storage;
  if (!valdenne::acl::ReadPageUrl(*origin, storage)) {
    return fail("Origin header is not a valid URL");
  }
  reading.origin = *origin;
  number("Truss-Callback");
  if (reading.failure) return reading;
  number("Truss-Error");
  if (reading.failure) return reading;

  // Only the bare types are implemented; a JSON type with parameters is not.
  if (mediaType->IsExactly("application", "json")) {
    if (!request.body.empty() && !nlohmann::json::accept(request.body)) {
      return fail("");  // the JSON reader's message, checked for being non-empty
    }
    reading.jsonBody = true;
  } else if (!mediaType->IsExactly("application", "octet-stream")) {
    return fail("content type " + contentType + " is not implemented");
  }
  return reading;
}

std::optional<std::string> Header(const HttpResponse& response, std::string_view name) {
  std::optional<std::string> value;
  for (const HttpHeader& header : response.headers) {
    if (valdenne::EqualsIgnoringAsciiCase(header.name, name)) {
      FUZZ_PROPERTY(!value, "header " + std::string(name) + " given twice");
      value = header.value;
    }
  }
  return value;
}

void CheckPlainText(const HttpResponse& answer, int status, std::string_view body) {
  FUZZ_PROPERTY(answer.status == status, std::to_string(answer.status) + " " + answer.body);
  FUZZ_PROPERTY(Header(answer, "Content-Type") == "text/plain", answer.body);
  FUZZ_PROPERTY(answer.body == body, answer.body + " instead of " + std::string(body));
  FUZZ_PROPERTY(!Header(answer, "Truss-Response"), answer.body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  valdenne::fuzz::BridgeShell& shell = valdenne::fuzz::TheBridgeShell();
  const auto presence = input.ConsumeIntegralInRange<unsigned>(0, 31) == 31
                            ? valdenne::bridge::WebViewPresence::Gone
                            : valdenne::bridge::WebViewPresence::Alive;
  // Sometimes a channel entry waits, so that a fetch can find it.
  const bool queued = input.ConsumeIntegralInRange<unsigned>(0, 7) == 7;
  const std::uint8_t queuedId = input.ConsumeIntegral<std::uint8_t>();
  const std::string queuedBytes = input.ConsumeRandomLengthString(16);
  const HttpRequest request = MakeRequest(input);
  if (queued) shell.channelData->Put(queuedId, queuedBytes);

  const std::optional<HttpResponse> answer =
      shell.transport.HandleIpcRequest(request, shell.webView, presence);
  const bool fetched = queued && !shell.channelData->Take(queuedId);

  const std::string what = request.method + " " + request.url;
  if (answer) {
    FUZZ_PROPERTY(Header(*answer, "Access-Control-Allow-Origin") == "*", what);
    FUZZ_PROPERTY(Header(*answer, "Access-Control-Expose-Headers") == "Truss-Response", what);
  }

  if (request.method == "OPTIONS") {
    FUZZ_PROPERTY(answer && answer->status == 200 && answer->body.empty(), what);
    FUZZ_PROPERTY(Header(*answer, "Access-Control-Allow-Headers") == "*", what);
    FUZZ_PROPERTY(!Header(*answer, "Content-Type") && !Header(*answer, "Truss-Response"), what);
    return 0;
  }
  if (request.method != "POST") {
    FUZZ_PROPERTY(answer, what);
    CheckPlainText(*answer, 405, "only POST and OPTIONS are allowed");
    return 0;
  }
  if (presence == valdenne::bridge::WebViewPresence::Gone) {
    FUZZ_PROPERTY(answer, what);
    CheckPlainText(*answer, 500, "failed to acquire webview reference");
    return 0;
  }

  const Reading reading = Read(request);
  if (reading.failure) {
    FUZZ_PROPERTY(answer, what + " should fail with " + *reading.failure);
    if (reading.failure->empty()) {
      FUZZ_PROPERTY(answer->status == 500 && !answer->body.empty(), answer->body);
    } else {
      CheckPlainText(*answer, 500, *reading.failure);
    }
    FUZZ_PROPERTY(!fetched, what);
    return 0;
  }

  // A wrong key, and only a wrong key, leaves the request unanswered; nothing runs.
  if (reading.key != shell.key.text()) {
    FUZZ_PROPERTY(!answer, what + " answered for the wrong key " + reading.key);
    FUZZ_PROPERTY(!fetched, what);
    return 0;
  }
  FUZZ_PROPERTY(answer, what + " left unanswered for the right key");
  FUZZ_PROPERTY(answer->status == 200, what + ": " + answer->body);

  // The command: the path after "/", up to "?" or "#", percent-decoded. Well-formed UTF-8
  // stays as it is; anything else is repaired, so the command is always UTF-8.
  std::string_view url = request.url;
  const std::size_t schemeEnd = url.find("://");
  const std::size_t slash = url.find('/', schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3);
  std::string_view path =
      slash == std::string_view::npos ? std::string_view() : url.substr(slash + 1);
  path = path.substr(0, path.find_first_of("?#"));
  const std::string decoded = PercentDecoded(path);

  const std::optional<std::string> kind = Header(*answer, "Truss-Response");
  std::shared_ptr<const boost::urls::url> originStorage;
  const auto origin = valdenne::acl::ReadPageUrl(reading.origin, originStorage);
  const HttpHeader* channelId = FindHeader(request.headers, "Truss-Channel-Id");

  if (fetched) {
    FUZZ_PROPERTY(decoded == valdenne::fuzz::kChannelFetch, what);
    FUZZ_PROPERTY(valdenne::fuzz::ChannelId(channelId) == queuedId, what);
    FUZZ_PROPERTY(kind == "ok" && Header(*answer, "Content-Type") == "application/octet-stream",
                  what);
    FUZZ_PROPERTY(answer->body == queuedBytes, answer->body);
    return 0;
  }

  FUZZ_PROPERTY(kind == "error", what + ": " + answer->body);
  FUZZ_PROPERTY(Header(*answer, "Content-Type") == "application/json", what);
  const nlohmann::json message = nlohmann::json::parse(answer->body, nullptr, false);
  FUZZ_PROPERTY(message.is_string(), answer->body);
  const std::string& text = message.get_ref<const std::string&>();
  FUZZ_PROPERTY(IsUtf8(text), answer->body);
  if (IsUtf8(decoded)) {
    const std::string expected = valdenne::fuzz::ExpectedFailure(decoded, *origin, channelId);
    FUZZ_PROPERTY(text == expected, text + " instead of " + expected);
  } else {
    // Repaired to UTF-8, the command still sits whole inside its message.
    FUZZ_PROPERTY(text.starts_with("Command ") &&
                      (text.ends_with(" not allowed by ACL") || text.ends_with(" not found")),
                  text);
  }
  return 0;
}
