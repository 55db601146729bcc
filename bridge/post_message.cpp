#include "bridge/post_message.h"

#include <new>
#include <unordered_set>
#include <vector>

#include "base/check.h"
#include "bridge/json_scan.h"
#include "bridge/names.h"
#include "bridge/text_encoding.h"

namespace valdenne::bridge {

namespace {

// Objects of more than this many bytes of JSON text are parsed from a string literal
// rather than written as a literal, which engines compile more slowly.
constexpr std::size_t kLiteralLimit = 10240;

using Json = nlohmann::json;

// An object member named "__proto__" means something else in a script literal: it sets
// the object's prototype instead of adding a member, and two of them are a syntax error.
// JSON may spell the name with \u escapes, so any object text with either is read
// through JSON.parse, which takes it as plain data.
bool MayNameProto(std::string_view jsonText) {
  return jsonText.find('{') != std::string_view::npos &&
         (jsonText.find("__proto__") != std::string_view::npos ||
          jsonText.find("\\u") != std::string_view::npos);
}

// The default reader keeps the last of two equal member names. Calls must not be
// ambiguous, so the names of the message's members and of its options' are tracked. A
// scan of its own rather than the reader's callback, which revisits a parent's members at
// the end of each child and so takes time in the square of the message.
class DuplicateMemberScan : public JsonSyntaxScan {
 public:
  bool start_object(std::size_t) {
    Container kind = Container::Untracked;
    if (open_.empty()) {
      kind = Container::Message;
    } else if (open_.back() == Container::Message && lastMessageMember_ == "options") {
      kind = Container::Options;
    }
    open_.push_back(kind);
    return true;
  }
  bool key(Json::string_t& name) {
    switch (open_.back()) {
      case Container::Message:
        lastMessageMember_ = name;
        Note(messageNames_, name);
        break;
      case Container::Options:
        Note(optionsNames_, name);
        break;
      case Container::Untracked:
      case Container::Array:
        break;
    }
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    open_.push_back(Container::Array);
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }

  const std::optional<std::string>& duplicate() const { return duplicate_; }

 private:
  enum class Container : std::uint8_t { Message, Options, Untracked, Array };

  // The reader's own message wins over a duplicate, so the scan goes on to the end.
  void Note(std::unordered_set<std::string>& names, const std::string& name) {
    if (!names.insert(name).second && !duplicate_) duplicate_ = name;
  }

  std::vector<Container> open_;
  std::string lastMessageMember_;
  std::unordered_set<std::string> messageNames_;
  std::unordered_set<std::string> optionsNames_;
  std::optional<std::string> duplicate_;
};

Error MissingMember(std::string_view name) {
  return Error{"missing field \"" + std::string(name) + "\""};
}

Error WrongType(std::string_view name, std::string_view expected) {
  return Error{"invalid type for field \"" + std::string(name) + "\": expected " +
               std::string(expected)};
}

// Absent and null both mean "not given".
const Json* OptionalMember(const Json& object, std::string_view name) {
  auto member = object.find(name);
  if (member == object.end() || member->is_null()) return nullptr;
  return &*member;
}

Result<std::string> TextMember(const Json& object, std::string_view name) {
  auto member = object.find(name);
  if (member == object.end()) return MissingMember(name);
  if (!member->is_string()) return WrongType(name, "a string");
  return member->get<std::string>();
}

Result<std::uint32_t> NumberMember(const Json& object, std::string_view name) {
  auto member = object.find(name);
  if (member == object.end()) return MissingMember(name);
  if (!member->is_number_unsigned() || member->get<std::uint64_t>() > UINT32_MAX) {
    return WrongType(name, "an unsigned 32-bit integer");
  }
  return static_cast<std::uint32_t>(member->get<std::uint64_t>());
}

Result<void> ReadOptions(const Json& message, PostedMessage& posted) {
  const Json* options = OptionalMember(message, "options");
  if (options == nullptr) return {};
  if (!options->is_object()) return WrongType("options", "an object");
  if (const Json* headers = OptionalMember(*options, "headers")) {
    if (!headers->is_object()) return WrongType("headers", "an object of strings");
    for (const auto& [name, value] : headers->items()) {
      if (!value.is_string()) return WrongType("headers", "an object of strings");
      posted.headers.push_back({name, value.get<std::string>()});
    }
  }
  if (const Json* blocked = OptionalMember(*options, "customProtocolIpcBlocked")) {
    if (!blocked->is_boolean()) return WrongType("customProtocolIpcBlocked", "a boolean");
    posted.customProtocolIpcBlocked = blocked->get<bool>();
  }
  return {};
}

Result<PostedMessage> ReadMessageText(std::string_view text) {
  DuplicateMemberScan scan;
  if (!ScanJson(text, scan)) return Error{scan.error().value_or("the message is not JSON")};
  if (scan.duplicate()) return Error{"duplicate field \"" + *scan.duplicate() + "\""};
  // Checked above: the reader builds the value in one pass, without a callback.
  Json message = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return Error{"invalid type: expected the message to be an object"};

  PostedMessage posted;
  Result<std::string> cmd = TextMember(message, "cmd");
  if (!cmd) return std::move(cmd).take_error();
  posted.cmd = std::move(*cmd);
  Result<std::uint32_t> callback = NumberMember(message, "callback");
  if (!callback) return std::move(callback).take_error();
  posted.callback = *callback;
  Result<std::uint32_t> error = NumberMember(message, "error");
  if (!error) return std::move(error).take_error();
  posted.error = *error;
  if (Result<void> options = ReadOptions(message, posted); !options) {
    return std::move(options).take_error();
  }
  auto payload = message.find("payload");
  if (payload == message.end()) return MissingMember("payload");
  posted.payload = std::move(*payload);
  Result<std::string> key = TextMember(message, kKeyMember);
  if (!key) return std::move(key).take_error();
  posted.key = std::move(*key);
  return posted;
}

}  // namespace

Result<PostedMessage> ReadPostedMessage(std::string_view text) {
  // A page's message of any size would otherwise be expanded in full on the main thread.
  if (text.size() > kWebMessageLimit) return Error{std::string(kWebMessageTooLarge)};
  try {
    return ReadMessageText(text);
  } catch (const std::bad_alloc&) {
    return Error{"the message could not be read: out of memory"};
  }
}

std::string RunCallbackScript(std::uint32_t id, std::string_view jsonText) {
  VALDENNE_DCHECK(Json::accept(jsonText));
  std::string script = "window.";
  script += kBridgeObjectName;
  script += ".runCallback(";
  script += std::to_string(id);
  script += ", ";
  const bool large =
      jsonText.size() > kLiteralLimit && (jsonText.front() == '{' || jsonText.front() == '[');
  if (large || MayNameProto(jsonText)) {
    script += "JSON.parse('";
    script += EscapeForSingleQuotedJs(jsonText);
    script += "')";
  } else {
    script += JsonTextForScript(jsonText);
  }
  script += ")";
  return script;
}

std::string ConsoleErrorScript(std::string_view message) {
  return "console.error(" + JsonTextForScript(JsonStringOf(message)) + ")";
}

}  // namespace valdenne::bridge
