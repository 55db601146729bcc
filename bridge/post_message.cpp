#include "bridge/post_message.h"

#include <set>
#include <vector>

#include "base/check.h"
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
// ambiguous, so the message's members and those of its options are tracked per object.
class DuplicateMemberFinder {
 public:
  bool operator()(int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        objects_.push_back({depth == 0 || (depth == 1 && lastMessageMember_ == "options"), {}});
        break;
      case Json::parse_event_t::object_end:
        objects_.pop_back();
        break;
      case Json::parse_event_t::key: {
        const std::string& name = parsed.get_ref<const std::string&>();
        if (depth == 1) lastMessageMember_ = name;
        Object& object = objects_.back();
        if (object.tracked && !object.names.insert(name).second && !duplicate_) {
          duplicate_ = name;
        }
        break;
      }
      case Json::parse_event_t::array_start:
      case Json::parse_event_t::array_end:
      case Json::parse_event_t::value:
        break;
    }
    return true;
  }

  const std::optional<std::string>& duplicate() const { return duplicate_; }

 private:
  struct Object {
    bool tracked = false;
    std::set<std::string> names;
  };
  std::vector<Object> objects_;
  std::string lastMessageMember_;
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

}  // namespace

Result<PostedMessage> ReadPostedMessage(std::string_view text) {
  DuplicateMemberFinder duplicates;
  Json message;
  try {
    message = Json::parse(text, std::ref(duplicates));
  } catch (const Json::exception& e) {
    return Error{e.what()};
  }
  if (duplicates.duplicate()) {
    return Error{"duplicate field \"" + *duplicates.duplicate() + "\""};
  }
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
