/*
 * Covers the web-message route in both directions. ReadPostedMessage turns the page's JSON text
 * into a PostedMessage or an error, and its tests alter a good message and look at the members or
 * the error text. The script builders carry an answer back, and their tests run the scripts in
 * Node.js. The transport tests at the end join the two: Send returns the script meant for the
 * page, which calls a callback or logs to the console, or nothing when the key is wrong.
 */
#include "bridge/post_message.h"

#include <gtest/gtest.h>

#include "bridge/text_encoding.h"
#include "tests/bridge/node_runner.h"
#include "tests/bridge/transport_fixture.h"

namespace valdenne::bridge {
namespace {

using Json = nlohmann::json;

// A message that passes the reader's checks. The two ids differ so that a script shows which was
// chosen: 21 for success, 22 for failure.
Json GoodMessage(std::string_view cmd = "plugin:window|internal_toggle_maximize") {
  return Json{{"cmd", cmd},
              {"callback", 21},
              {"error", 22},
              {"payload", Json::object()},
              {"options", {{"customProtocolIpcBlocked", true}}},
              {"__TRUSS_KEY__", testing::TestKey().text()}};
}

TEST(ReadPostedMessageTest, ReadsEveryMember) {
  Json message = GoodMessage("plugin:__TRUSS_CHANNEL__|fetch");
  message["options"]["headers"] = {{"Truss-Channel-Id", "7"}};
  // nlohmann turns a list of pairs that begin with a string into an object and other lists into
  // arrays, so this is {"x":[1,2]}.
  message["payload"] = {{"x", {1, 2}}};
  // A member that the reader doesn't know is passed over, not refused.
  message["ignored"] = "anything";
  Result<PostedMessage> posted = ReadPostedMessage(message.dump());
  ASSERT_TRUE(posted) << posted.error().message;
  EXPECT_EQ(posted->cmd, "plugin:__TRUSS_CHANNEL__|fetch");
  EXPECT_EQ(posted->callback, 21u);
  EXPECT_EQ(posted->error, 22u);
  // The extra parentheses keep the commas within the braces from splitting the macro's arguments.
  EXPECT_EQ(posted->payload, (Json{{"x", {1, 2}}}));
  EXPECT_EQ(posted->key, testing::TestKey().text());
  ASSERT_EQ(posted->headers.size(), 1u);
  EXPECT_EQ(posted->headers[0].name, "Truss-Channel-Id");
  EXPECT_EQ(posted->headers[0].value, "7");
  EXPECT_TRUE(posted->customProtocolIpcBlocked);
}

TEST(ReadPostedMessageTest, OptionsMayBeLeftOut) {
  // The null entry stands for removing options altogether. A headers member that is null reads as
  // no headers, although a wrong type there is an error.
  for (const Json& options : {Json(), Json::object(), Json{{"headers", nullptr}}}) {
    Json message = GoodMessage();
    if (options.is_null()) {
      message.erase("options");
    } else {
      message["options"] = options;
    }
    Result<PostedMessage> posted = ReadPostedMessage(message.dump());
    ASSERT_TRUE(posted) << posted.error().message;
    EXPECT_TRUE(posted->headers.empty());
    EXPECT_FALSE(posted->customProtocolIpcBlocked);
  }
}

TEST(ReadPostedMessageTest, RefusesMalformedMessages) {
  const std::string good = GoodMessage().dump();
  // Each of these helpers starts from a new GoodMessage, so a row holds just the fault it names.
  const auto without = [](std::string_view member) {
    Json message = GoodMessage();
    message.erase(std::string(member));
    return message.dump();
  };
  const auto with = [](std::string_view member, Json value) {
    Json message = GoodMessage();
    message[std::string(member)] = std::move(value);
    return message.dump();
  };
  const auto withOption = [](std::string_view member, Json value) {
    Json message = GoodMessage();
    message["options"][std::string(member)] = std::move(value);
    return message.dump();
  };
  // The duplicate sits at the end, so the default reader would silently keep it.
  const std::string duplicateCmd = good.substr(0, good.size() - 1) + R"(,"cmd":"app_show"})";
  // The ids must be whole numbers of 32 bits without sign: -1, 1.5 and 4294967296 (2^32) fail, and
  // so does "3" as a string. Text after the complete object is a parse error. A header value that
  // isn't a string is reported against headers as a whole, not against the header's own name.
  const struct {
    std::string text;
    std::string expected;  // a part of the message
  } cases[] = {
      {"not json", "[json.exception.parse_error.101]"},
      {"", "[json.exception.parse_error.101]"},
      {good + "x", "[json.exception.parse_error.101]"},
      {"[1]", "expected the message to be an object"},
      {without("cmd"), "missing field \"cmd\""},
      {without("callback"), "missing field \"callback\""},
      {without("error"), "missing field \"error\""},
      {without("payload"), "missing field \"payload\""},
      {without("__TRUSS_KEY__"), "missing field \"__TRUSS_KEY__\""},
      {with("cmd", 5), "invalid type for field \"cmd\""},
      {with("callback", -1), "invalid type for field \"callback\""},
      {with("callback", 1.5), "invalid type for field \"callback\""},
      {with("callback", 4294967296), "invalid type for field \"callback\""},
      {with("error", "3"), "invalid type for field \"error\""},
      {with("__TRUSS_KEY__", Json::array()), "invalid type for field \"__TRUSS_KEY__\""},
      {with("options", "no"), "invalid type for field \"options\""},
      {withOption("headers", {{"a", 1}}), "invalid type for field \"headers\""},
      {withOption("customProtocolIpcBlocked", "yes"),
       "invalid type for field \"customProtocolIpcBlocked\""},
      {duplicateCmd, "duplicate field \"cmd\""},
      {R"({"options":{"headers":{},"headers":{}},"cmd":"a","callback":1,"error":2,"payload":{},"__TRUSS_KEY__":"k"})",
       "duplicate field \"headers\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Result<PostedMessage> posted = ReadPostedMessage(c.text);
    ASSERT_FALSE(posted);
    EXPECT_NE(posted.error().message.find(c.expected), std::string::npos) << posted.error().message;
  }
}

// A message of many sibling objects, padded to `size` bytes: the shape whose reading once
// took time in the square of its size.
std::string ManyObjects(std::size_t size, std::string_view duplicateAtEnd = {}) {
  std::string head = R"({"cmd":"a","callback":1,"error":2,"__TRUSS_KEY__":"k","payload":[)";
  std::string tail = std::string("]") + std::string(duplicateAtEnd) + "}";
  std::string text = head;
  while (text.size() + tail.size() + 7 <= size) text += R"({"a":1},)";
  text += std::string(size - text.size() - tail.size() - 1, ' ') + "0" + tail;
  return text;
}

// Up to the limit a message is read, whatever its shape, and a duplicate found at its end;
// beyond it the message is refused before it is read.
TEST(ReadPostedMessageTest, MessagesAreReadUpToTheLimit) {
  // One byte more turns the same shape from read to refused. The row of open brackets is exactly
  // at the limit, so it does reach the parser, and nesting that deep must come back as an ordinary
  // parse error.
  const struct {
    std::string text;
    const char* failure;  // nullptr: read
  } cases[] = {
      {ManyObjects(kWebMessageLimit), nullptr},
      {ManyObjects(kWebMessageLimit, R"(,"cmd":"b")"), "duplicate field \"cmd\""},
      {ManyObjects(kWebMessageLimit + 1), "the message is larger than 1048576 bytes"},
      {std::string(kWebMessageLimit, '['), "[json.exception.parse_error.101]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    Result<PostedMessage> posted = ReadPostedMessage(c.text);
    if (c.failure == nullptr) {
      ASSERT_TRUE(posted) << posted.error().message;
      // One element with its comma takes 8 bytes, so about 131,000 fit into 1048576 bytes. A count
      // above 1048576 / 9 = 116508 shows that the bulk of them was read.
      EXPECT_GT(posted->payload.size(), kWebMessageLimit / 9);
    } else {
      ASSERT_FALSE(posted);
      EXPECT_NE(posted.error().message.find(c.failure), std::string::npos)
          << posted.error().message;
    }
  }
}

TEST(ReadPostedMessageTest, RepeatedNamesInsidePayloadAreData) {
  // Repeated names are refused among the message's own members and in its options. The "options"
  // inside payload is neither, so its two y members pass. Of the two x members the later one wins,
  // which gives 2.
  const std::string text =
      R"({"cmd":"a","callback":1,"error":2,"payload":{"x":1,"x":2,"options":{"y":1,"y":2}},"__TRUSS_KEY__":"k"})";
  Result<PostedMessage> posted = ReadPostedMessage(text);
  ASSERT_TRUE(posted) << posted.error().message;
  EXPECT_EQ(posted->payload["x"], 2);
}

// The answer must stay one call whatever the data holds; the page sees exactly the value.
TEST(AnswerScriptTest, CarriesAnyValueIntoRunCallback) {
  // Holds what could end a literal or a statement early: both quotes, a backslash, a newline, a
  // script end tag, and U+2028 and U+2029, which older JavaScript takes for line ends inside a
  // string.
  const std::string hostile = "')); alert(1); ('\\ \" \xE2\x80\xA8 \xE2\x80\xA9 </script>\n";
  const Json big = Json{{"text", std::string(11000, 'q') + hostile}};
  const Json values[] = {
      Json(hostile),      Json::array({hostile, 1, nullptr}), big,
      Json::array({big}), Json(std::string(20000, 'x')),  // a long string stays a literal
  };
  // Defines a runCallback that prints the id and the data it receives, so the answers run as they
  // would in a page and their effect can be compared as text.
  std::string script =
      "globalThis.window = globalThis;\n"
      "window.__TRUSS_BRIDGE__ = { runCallback: (id, data) => console.log(id + ' ' + "
      "JSON.stringify(data)) };\n";
  std::string expected;
  // Starts at the largest 32-bit id and counts down, so each printed line can be matched to its
  // value.
  std::uint32_t id = 4294967295u;
  for (const Json& value : values) {
    const std::string answer = RunCallbackScript(id, value.dump());
    EXPECT_TRUE(
        answer.starts_with("window.__TRUSS_BRIDGE__.runCallback(" + std::to_string(id) + ", "));
    // The 11000 letters put big over the threshold of 10240 bytes, both alone and inside an array.
    // Such values are written as a quoted text for JSON.parse, the others directly as a literal.
    const bool large = value.dump().size() > 10240 && !value.is_string();
    EXPECT_EQ(answer.find("JSON.parse('") != std::string::npos, large) << value.dump().size();
    EXPECT_EQ(answer.find("\xE2\x80\xA8"), std::string::npos);
    script += answer + ";\n";
    expected += std::to_string(id) + " " + value.dump() + "\n";
    --id;
  }
  // The answers run together in one script. Node.js has no alert, so if the hostile text got out
  // of its string, the script would fail or print something else.
  testing::NodeResult result = testing::RunScript(script);
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(result.output, expected);
}

TEST(AnswerScriptTest, ConsoleErrorIsValidForAnyMessage) {
  const std::string script = ConsoleErrorScript("bad \xFF byte ' \" \xE2\x80\xA8 ) x");
  // The byte FF isn't UTF-8 and becomes U+FFFD, the double quote gets a backslash and U+2028 is
  // written as an escape. The single quote can stay, since the literal is in double quotes.
  EXPECT_EQ(script, "console.error(\"bad \xEF\xBF\xBD byte ' \\\" \\u2028 ) x\")");
  testing::NodeResult result = testing::RunScript(script);
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

class PostMessageTransportTest : public ::testing::Test {
 protected:
  // Returns the script to run in the page, or nullopt when the page is to get no answer. The
  // default source counts as a page of the site.
  std::optional<std::string> Send(const std::string& message,
                                  std::string_view source = "https://app.valdenne.com/course/1") {
    return parts_.transport.HandlePostMessage(message, source, parts_.mainWebView);
  }

  testing::TransportParts parts_;
};

TEST_F(PostMessageTransportTest, AnswersThroughTheErrorCallback) {
  EXPECT_EQ(Send(GoodMessage().dump()),
            "window.__TRUSS_BRIDGE__.runCallback(22, \"Command "
            "plugin:window|internal_toggle_maximize not allowed by ACL\")");
  EXPECT_EQ(Send(GoodMessage("greet").dump()),
            "window.__TRUSS_BRIDGE__.runCallback(22, \"Command greet not found\")");
  // Just the source differs from the call before: a remote page gets the ACL refusal instead of
  // "not found".
  EXPECT_EQ(Send(GoodMessage("greet").dump(), "https://elsewhere.example/"),
            "window.__TRUSS_BRIDGE__.runCallback(22, \"Command greet not allowed by ACL\")");
}

TEST_F(PostMessageTransportTest, ChannelFetchReadsTheOptionsHeaders) {
  Json message = GoodMessage("plugin:__TRUSS_CHANNEL__|fetch");
  EXPECT_EQ(Send(message.dump()),
            "window.__TRUSS_BRIDGE__.runCallback(22, \"missing channel id header\")");
  // The lower-case name must be found too. With a valid id the message changes from a missing
  // header to missing data.
  message["options"]["headers"] = {{"truss-channel-id", "7"}};
  EXPECT_EQ(Send(message.dump()), "window.__TRUSS_BRIDGE__.runCallback(22, \"data not found\")");
  parts_.channelData->Put(7, std::string("\x00\xFF", 2));
  // Success goes to callback 21. The bytes travel as an array of numbers, so 00 FF becomes
  // [0,255].
  EXPECT_EQ(Send(message.dump()), "window.__TRUSS_BRIDGE__.runCallback(21, [0,255])");
}

TEST_F(PostMessageTransportTest, MalformedMessageShowsAConsoleErrorAndTheNextIsAnswered) {
  // Only cmd is missing and the id 22 is still in the text, yet no callback is called: a message
  // that can't be read is reported on the console.
  Json missingCmd = GoodMessage();
  missingCmd.erase("cmd");
  EXPECT_EQ(Send(missingCmd.dump()),
            "console.error(" + JsonStringOf("missing field \"cmd\"") + ")");
  std::optional<std::string> notJson = Send("{\"cmd\": \xFF");
  ASSERT_TRUE(notJson);
  EXPECT_TRUE(notJson->starts_with("console.error(\"[json.exception.parse_error")) << *notJson;
  // The input held the byte FF, which isn't UTF-8; the script that reports it must still parse as
  // JavaScript.
  EXPECT_EQ(testing::CheckSyntax(*notJson).exitCode, 0);
  EXPECT_EQ(Send(GoodMessage().dump()),
            "window.__TRUSS_BRIDGE__.runCallback(22, \"Command "
            "plugin:window|internal_toggle_maximize not allowed by ACL\")");
}

TEST_F(PostMessageTransportTest, WrongKeyIsNeverAnswered) {
  Json message = GoodMessage();
  // Without its first character the key is wrong but otherwise whole, so the last check would find
  // its start if the log quoted it.
  message["__TRUSS_KEY__"] = testing::TestKey().text().substr(1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Send(message.dump()), std::nullopt);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
  EXPECT_EQ(logged.find(testing::TestKey().text().substr(1, 8)), std::string::npos);
}

// Browsers keep characters such as "|" raw in a document's URL; the page is still a site
// page, answered like any other, and its malformed messages get the reader's message.
TEST_F(PostMessageTransportTest, PagesWithRawCharactersInTheirUrlAreAnsweredLikeAnyOther) {
  const std::string refusal =
      "window.__TRUSS_BRIDGE__.runCallback(22, \"Command greet not found\")";
  // A strict URL parser would refuse each of these: for the raw characters in the query, for a "%"
  // without two hex digits and a second "#", and for square brackets in the path.
  for (std::string_view source :
       {"https://app.valdenne.com/search?q=a|b^{}`", "https://app.valdenne.com/100%/done#x#y",
        "https://app.valdenne.com/list[1]"}) {
    EXPECT_EQ(Send(GoodMessage("greet").dump(), source), refusal) << source;
    Json missingCmd = GoodMessage();
    missingCmd.erase("cmd");
    EXPECT_EQ(Send(missingCmd.dump(), source),
              "console.error(" + JsonStringOf("missing field \"cmd\"") + ")")
        << source;
  }
  // A source that is no URL at all can't be a site page: it is remote.
  EXPECT_EQ(Send(GoodMessage("greet").dump(), "not a url"),
            "window.__TRUSS_BRIDGE__.runCallback(22, \"Command greet not allowed by ACL\")");
}

}  // namespace
}  // namespace valdenne::bridge
