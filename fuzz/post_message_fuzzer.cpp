// The post-message transport: the reader of a page's message, the whole handling of it,
// and the writer of the answer script. The answer script must stay exactly one call,
// "window.__TRUSS_BRIDGE__.runCallback(<id>, <data>)", whatever the data holds, and hand
// the page exactly the value: <data> is either one JSON value with no member that a
// script literal would read differently, or JSON.parse('<the JSON text>') with a string
// literal that nothing in the text can leave.

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <boost/url/parse.hpp>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/post_message.h"
#include "fuzz/bridge_shell.h"
#include "fuzz/property.h"

namespace {

using Json = nlohmann::json;
using valdenne::fuzz::HexDigitValue;
using valdenne::fuzz::IsUtf8;

constexpr std::size_t kLiteralLimit = 10240;
constexpr std::string_view kLineSeparator = "\xE2\x80\xA8";
constexpr std::string_view kParagraphSeparator = "\xE2\x80\xA9";

constexpr std::array<std::string_view, 7> kSources = {
    "https://app.valdenne.com/course/1?step=2#top",
    "https://app.valdenne.com:443/",
    "http://truss.localhost/",
    "https://login.example.org/",
    "about:blank",
    "data:text/html,<p>x</p>",
    "not a url",
};

constexpr std::array<std::string_view, 5> kCommands = {
    "plugin:window|internal_toggle_maximize",
    "plugin:__TRUSS_CHANNEL__|fetch",
    "plugin:",
    "",
    "app_command",
};

bool HasLineSeparator(std::string_view text) {
  return text.find(kLineSeparator) != std::string_view::npos ||
         text.find(kParagraphSeparator) != std::string_view::npos;
}

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The value of a single-quoted JavaScript string literal body, read as an engine reads it.
// Nothing when the body would end the literal early (an unescaped quote), break it (a line
// terminator, including U+2028 and U+2029 that older engines end a line at) or hold an
// escape that strict code refuses or that no writer of this literal should produce.
std::optional<std::string> ReadSingleQuotedBody(std::string_view body) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '\'' || c == '\n' || c == '\r') return std::nullopt;
    if (c == '\xE2') {
      const std::string_view rest = body.substr(i);
      if (rest.starts_with(kLineSeparator) || rest.starts_with(kParagraphSeparator)) {
        return std::nullopt;
      }
    }
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i == body.size()) return std::nullopt;  // would escape the closing quote
    const char e = body[i];
    switch (e) {
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'v':
        out.push_back('\v');
        break;
      case '0':
        if (i + 1 < body.size() && body[i + 1] >= '0' && body[i + 1] <= '9') return std::nullopt;
        out.push_back('\0');
        break;
      case 'x': {
        if (i + 2 >= body.size() || HexDigitValue(body[i + 1]) < 0 ||
            HexDigitValue(body[i + 2]) < 0)
          return std::nullopt;
        AppendUtf8(out, static_cast<std::uint32_t>(HexDigitValue(body[i + 1]) * 16 +
                                                   HexDigitValue(body[i + 2])));
        i += 2;
        break;
      }
      case 'u': {
        if (i + 4 >= body.size()) return std::nullopt;
        std::uint32_t cp = 0;
        for (std::size_t k = 1; k <= 4; ++k) {
          if (HexDigitValue(body[i + k]) < 0) return std::nullopt;
          cp = cp * 16 + static_cast<std::uint32_t>(HexDigitValue(body[i + k]));
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) return std::nullopt;  // halves of a pair: not written
        AppendUtf8(out, cp);
        i += 4;
        break;
      }
      case '\n':
      case '\r':
        return std::nullopt;  // a line continuation: valid, but never written
      default:
        if (e >= '1' && e <= '9') return std::nullopt;  // octal escapes
        out.push_back(e);  // "\\", "\'", "\"" and any other character stand for themselves
        break;
    }
  }
  return out;
}

// A JSON object member named "__proto__" means something else in a script literal: it
// sets the object's prototype, and two of them in one object are a syntax error.
bool NamesProto(const Json& value) {
  if (value.is_object()) {
    for (const auto& [name, member] : value.items()) {
      if (name == "__proto__" || NamesProto(member)) return true;
    }
  } else if (value.is_array()) {
    for (const Json& element : value) {
      if (NamesProto(element)) return true;
    }
  }
  return false;
}

// The script calls runCallback(id, <the value of jsonText>) and nothing else.
void CheckAnswerScript(std::string_view script, std::uint32_t id, std::string_view jsonText) {
  const std::string shown(script.substr(0, 300));
  const std::string prefix = "window.__TRUSS_BRIDGE__.runCallback(" + std::to_string(id) + ", ";
  FUZZ_PROPERTY(
      script.starts_with(prefix) && script.ends_with(")") && script.size() > prefix.size() + 1,
      shown);
  const std::string_view data = script.substr(prefix.size(), script.size() - prefix.size() - 1);
  const bool large =
      jsonText.size() > kLiteralLimit && (jsonText.front() == '{' || jsonText.front() == '[');

  constexpr std::string_view kParseOpen = "JSON.parse('";
  constexpr std::string_view kParseClose = "')";
  if (data.starts_with(kParseOpen)) {
    FUZZ_PROPERTY(
        data.ends_with(kParseClose) && data.size() >= kParseOpen.size() + kParseClose.size(),
        shown);
    const std::string_view body =
        data.substr(kParseOpen.size(), data.size() - kParseOpen.size() - kParseClose.size());
    const std::optional<std::string> text = ReadSingleQuotedBody(body);
    FUZZ_PROPERTY(text.has_value(), "the string literal can be left or broken: " + shown);
    FUZZ_PROPERTY(*text == jsonText, "JSON.parse reads other text: " + shown);
    return;
  }
  FUZZ_PROPERTY(!large, "a large object or array written as a literal: " + shown);
  FUZZ_PROPERTY(!HasLineSeparator(data), shown);
  FUZZ_PROPERTY(data.find('\0') == std::string_view::npos, shown);
  const Json value = Json::parse(data, nullptr, false);
  FUZZ_PROPERTY(!value.is_discarded(), "the data is not exactly one JSON value: " + shown);
  FUZZ_PROPERTY(value == Json::parse(jsonText), "the data reads as another value: " + shown);
  FUZZ_PROPERTY(!NamesProto(value), "a literal with a \"__proto__\" member: " + shown);
}

// The script writes the message to the page's console and does nothing else.
void CheckConsoleError(std::string_view script, std::string_view message) {
  const std::string shown(script.substr(0, 300));
  constexpr std::string_view kOpen = "console.error(";
  FUZZ_PROPERTY(script.starts_with(kOpen) && script.ends_with(")"), shown);
  const std::string_view data = script.substr(kOpen.size(), script.size() - kOpen.size() - 1);
  FUZZ_PROPERTY(!HasLineSeparator(data) && data.find('\0') == std::string_view::npos, shown);
  const Json value = Json::parse(data, nullptr, false);
  FUZZ_PROPERTY(value.is_string(), shown);
  if (IsUtf8(message)) FUZZ_PROPERTY(value.get_ref<const std::string&>() == message, shown);
}

// The whole handling of one message from `source`, against what the shell must do. A
// document whose URL can't be read is answered as a remote page.
void CheckHandling(std::string_view message, std::string_view source) {
  valdenne::fuzz::BridgeShell& shell = valdenne::fuzz::TheBridgeShell();
  const std::optional<std::string> script =
      shell.transport.HandlePostMessage(message, source, shell.webView);
  const std::string shown(message.substr(0, 300));

  std::shared_ptr<const boost::urls::url> storage;
  boost::urls::url_view pageUrl;
  if (const auto read = valdenne::acl::ReadPageUrl(source, storage)) pageUrl = *read;

  const valdenne::Result<valdenne::bridge::PostedMessage> posted =
      valdenne::bridge::ReadPostedMessage(message);
  if (!posted) {
    FUZZ_PROPERTY(!posted.error().message.empty(), shown);
    FUZZ_PROPERTY(script, "a malformed message was not reported: " + shown);
    CheckConsoleError(*script, posted.error().message);
    return;
  }

  // What was read is what the message says.
  const Json json = Json::parse(message);
  FUZZ_PROPERTY(json.is_object(), shown);
  FUZZ_PROPERTY(json.at("cmd") == posted->cmd && json.at("callback") == posted->callback &&
                    json.at("error") == posted->error && json.at("__TRUSS_KEY__") == posted->key &&
                    json.at("payload") == posted->payload,
                shown);

  if (posted->key != shell.key.text()) {
    FUZZ_PROPERTY(!script, "answered for the wrong key: " + shown);
    return;
  }
  FUZZ_PROPERTY(script, "left unanswered for the right key: " + shown);
  const std::string expected = valdenne::fuzz::ExpectedFailure(
      posted->cmd, pageUrl, valdenne::FindHeader(posted->headers, "Truss-Channel-Id"));
  CheckAnswerScript(*script, posted->error, Json(expected).dump());
}

std::string AnyText(FuzzedDataProvider& input, std::size_t maxLength) {
  return input.ConsumeRandomLengthString(maxLength);
}

// A message as the page's transport script writes it, with fuzzed values in its members.
std::string StructuredMessage(FuzzedDataProvider& input) {
  Json message = Json::object();
  const auto text = [](std::string bytes) {
    // Pages can only send UTF-8 text; the JSON writer refuses anything else.
    return Json::parse(Json(std::move(bytes)).dump(-1, ' ', false, Json::error_handler_t::replace));
  };
  message["cmd"] = input.ConsumeBool() ? Json(std::string(input.PickValueInArray(kCommands)))
                                       : text(AnyText(input, 64));
  message["callback"] = input.ConsumeIntegral<std::uint32_t>();
  message["error"] = input.ConsumeIntegral<std::uint32_t>();
  const std::string key = valdenne::fuzz::TheBridgeShell().key.text();
  message["__TRUSS_KEY__"] =
      input.ConsumeIntegralInRange<unsigned>(0, 7) == 7
          ? valdenne::fuzz::KeyVariant(key, input.ConsumeIntegral<std::uint8_t>())
          : key;
  if (input.ConsumeBool()) {
    Json options = Json::object();
    options["customProtocolIpcBlocked"] = input.ConsumeBool();
    if (input.ConsumeBool()) {
      options["headers"] = Json::object();
      options["headers"]["Truss-Channel-Id"] =
          input.ConsumeBool() ? Json(std::to_string(input.ConsumeIntegral<std::uint8_t>()))
                              : text(AnyText(input, 16));
    }
    message["options"] = options;
  }
  const std::string payload = input.ConsumeRemainingBytesAsString();
  const Json parsed = Json::parse(payload, nullptr, false);
  message["payload"] = parsed.is_discarded() ? text(payload) : parsed;
  return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// JSON text from the input: the input itself when it is JSON, else the input as a string;
// and sometimes padded past the size from which objects and arrays go through JSON.parse.
std::string AnswerData(FuzzedDataProvider& input) {
  // Padded texts are slow to write and check; one input in eight is enough for them.
  const auto padding = input.ConsumeIntegralInRange<unsigned>(0, 15);
  const std::string bytes = input.ConsumeRemainingBytesAsString();
  // The JSON reader takes a NUL byte for the end of its input, so it would pass "1\0x".
  const bool isJson = bytes.find('\0') == std::string::npos && Json::accept(bytes);
  std::string text =
      isJson ? bytes : Json(bytes).dump(-1, ' ', false, Json::error_handler_t::replace);
  switch (padding) {
    case 1:
      text = "[" + text + std::string(kLiteralLimit, ' ') + "]";
      break;
    case 2:
      text = "{\"k\":" + text + ",\"pad\":\"" + std::string(kLiteralLimit, '-') + "\"}";
      break;
    default:
      break;
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  switch (input.ConsumeIntegralInRange<unsigned>(0, 2)) {
    case 0: {
      const std::string source =
          input.ConsumeBool() ? std::string(input.PickValueInArray(kSources)) : AnyText(input, 64);
      CheckHandling(input.ConsumeRemainingBytesAsString(), source);
      break;
    }
    case 1: {
      const std::string source(input.PickValueInArray(kSources));
      CheckHandling(StructuredMessage(input), source);
      break;
    }
    case 2: {
      const std::uint32_t id = input.ConsumeIntegral<std::uint32_t>();
      const std::string text = AnswerData(input);
      CheckAnswerScript(valdenne::bridge::RunCallbackScript(id, text), id, text);
      break;
    }
  }
  return 0;
}
