/*
 * Drives HandleIpcRequest with hand-made HTTP requests and compares status, headers and body of
 * the answers. The tests start from IpcPost, which gives a request that passes the early checks,
 * change a detail and send it. Two kinds of failure are kept apart: a malformed request gives a
 * 500 in plain text, while a refused command gives a 200 whose Truss-Response header is "error". A
 * wrong invoke key gives no answer at all. The last test plugs in its own command handler to see
 * what a command receives and how its result travels back.
 */
#include <gtest/gtest.h>

#include "bridge/text_encoding.h"
#include "tests/bridge/transport_fixture.h"

namespace valdenne::bridge {
namespace {

using testing::HeaderValue;
using testing::IpcPost;
using testing::RemoveHeader;
using testing::SetHeader;
using testing::TransportParts;

// The command travels in the URL path, so it is percent-encoded: %3A is ":" and %7C is "|", which
// makes this plugin:window|internal_toggle_maximize.
constexpr std::string_view kToggleMaximize = "plugin%3Awindow%7Cinternal_toggle_maximize";
constexpr std::string_view kChannelFetch = "plugin%3A__TRUSS_CHANNEL__%7Cfetch";

// For the two optional members, nullopt means that the header must be absent, not that it goes
// unchecked.
struct ExpectedAnswer {
  int status;
  std::optional<std::string> contentType;
  std::string body;
  std::optional<std::string> responseKind;
};

// ASSERT_TRUE leaves this function when there is no answer, before the lines below dereference it.
void ExpectAnswer(const std::optional<HttpResponse>& response, const ExpectedAnswer& expected) {
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, expected.status);
  EXPECT_EQ(HeaderValue(*response, "Content-Type"), expected.contentType);
  EXPECT_EQ(response->body, expected.body);
  EXPECT_EQ(HeaderValue(*response, "Truss-Response"), expected.responseKind);
  // Every answer lets the page read it and its response-kind header.
  EXPECT_EQ(HeaderValue(*response, "Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(HeaderValue(*response, "Access-Control-Expose-Headers"), "Truss-Response");
}

// The failure of a request that never became a command call: plain text and no response-kind
// header.
ExpectedAnswer ServerError(std::string message) {
  return {500, "text/plain", std::move(message), std::nullopt};
}

// A refusal is a successful HTTP exchange with "error" in Truss-Response. The message becomes a
// JSON string, so the expected body includes the surrounding quotes.
ExpectedAnswer Refusal(std::string message) {
  return {200, "application/json", JsonStringOf(message), "error"};
}

class IpcTransportTest : public ::testing::Test {
 protected:
  std::optional<HttpResponse> Send(const HttpRequest& request,
                                   WebViewPresence presence = WebViewPresence::Alive) {
    return parts_.transport.HandleIpcRequest(request, parts_.mainWebView, presence);
  }

  // GoogleTest builds a new fixture for each test, so channel data queued by one test can't reach
  // another.
  TransportParts parts_;
};

TEST_F(IpcTransportTest, AnswersPreflightAndRefusesOtherMethods) {
  HttpRequest options = IpcPost(kToggleMaximize);
  options.method = "OPTIONS";
  // With no headers left there is no key and no origin either, so the preflight must be answered
  // before those checks, and before the one for a webview that is gone.
  options.headers.clear();
  for (WebViewPresence presence : {WebViewPresence::Alive, WebViewPresence::Gone}) {
    std::optional<HttpResponse> answer = Send(options, presence);
    ExpectAnswer(answer, {200, std::nullopt, "", std::nullopt});
    EXPECT_EQ(HeaderValue(*answer, "Access-Control-Allow-Headers"), "*");
  }
  // Methods are compared by exact case, so "post" is refused like GET.
  for (std::string_view method : {"GET", "PUT", "DELETE", "post"}) {
    HttpRequest request = IpcPost(kToggleMaximize);
    request.method = std::string(method);
    ExpectAnswer(Send(request),
                 {405, "text/plain", "only POST and OPTIONS are allowed", std::nullopt});
  }
}

TEST_F(IpcTransportTest, PostForAClosedWebViewFails) {
  ExpectAnswer(Send(IpcPost(kToggleMaximize), WebViewPresence::Gone),
               ServerError("failed to acquire webview reference"));
}

// Each row breaks a good request and names the one message expected. Rows with two faults pin down
// which check comes first: content type before key, key before origin, callback before error, and
// the error number before an unsupported content type.
TEST_F(IpcTransportTest, MalformedRequestsGetTheFirstFailureInOrder) {
  struct Case {
    std::string name;
    std::function<void(HttpRequest&)> change;
    std::string message;
  };
  const auto set = [](std::string header, std::string value) {
    // The captures are copies because the returned function runs in the loop further down, long
    // after this call's parameters are gone.
    return [=](HttpRequest& r) { SetHeader(r, header, value); };
  };
  const auto remove = [](std::vector<std::string> headers) {
    return [=](HttpRequest& r) {
      for (const std::string& header : headers) RemoveHeader(r, header);
    };
  };
  // Callback ids are unsigned 32-bit numbers that fill the whole header: 4294967296 is 2^32, one
  // too many, and a leading space, a minus sign or an empty value fail alike. A tab is allowed in
  // header text, so "\t" fails only as a number, while \x7f already fails as text.
  const std::string numeric = " header value must be a numeric string";
  const Case cases[] = {
      {"content type", set("Content-Type", "json"), "unknown content type"},
      {"content type before key",
       [](HttpRequest& r) {
         // "a b" isn't a type/subtype pair, so it fails at the first check, before anyone notices
         // that the key is missing.
         SetHeader(r, "Content-Type", "a b");
         RemoveHeader(r, "Truss-Invoke-Key");
       },
       "unknown content type"},
      {"key", remove({"Truss-Invoke-Key"}), "missing Truss-Invoke-Key header"},
      {"key before origin", remove({"Truss-Invoke-Key", "Origin"}),
       "missing Truss-Invoke-Key header"},
      {"key text", set("Truss-Invoke-Key", "k\xC3\xA9y"),
       "Truss-Invoke-Key header value must be a string"},
      {"origin", remove({"Origin"}), "missing Origin header"},
      {"origin text", set("Origin", "https://a\x01"), "Origin header value must be a string"},
      {"opaque origin", set("Origin", "null"), "Origin header is not a valid URL"},
      {"origin with space", set("Origin", "https://a b"), "Origin header is not a valid URL"},
      {"callback", remove({"Truss-Callback"}), "missing Truss-Callback header"},
      {"callback text", set("Truss-Callback", "1\x7f"),
       "Truss-Callback header value must be a string"},
      {"callback -1", set("Truss-Callback", "-1"), "Truss-Callback" + numeric},
      {"callback empty", set("Truss-Callback", ""), "Truss-Callback" + numeric},
      {"callback 2^32", set("Truss-Callback", "4294967296"), "Truss-Callback" + numeric},
      {"callback space", set("Truss-Callback", " 5"), "Truss-Callback" + numeric},
      {"error", remove({"Truss-Error"}), "missing Truss-Error header"},
      {"error text", set("Truss-Error", "\t"), "Truss-Error" + numeric},
      {"error -1", set("Truss-Error", "-1"), "Truss-Error" + numeric},
      {"callback before error", remove({"Truss-Callback", "Truss-Error"}),
       "missing Truss-Callback header"},
      {"numbers before body",
       [](HttpRequest& r) {
         // text/plain is well formed and passes the first check. It would fail only when the body
         // is read, and the missing Truss-Error header is reported before that.
         SetHeader(r, "Content-Type", "text/plain");
         RemoveHeader(r, "Truss-Error");
       },
       "missing Truss-Error header"},
      {"json with parameter", set("Content-Type", "application/json; charset=utf-8"),
       "content type application/json; charset=utf-8 is not implemented"},
      {"wildcard", set("Content-Type", "*/*"), "content type */* is not implemented"},
      {"text", set("Content-Type", "Text/Plain"), "content type Text/Plain is not implemented"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request = IpcPost(kToggleMaximize);
    c.change(request);
    ExpectAnswer(Send(request), ServerError(c.message));
  }
}

TEST_F(IpcTransportTest, JsonParseFailureGivesTheReadersMessage) {
  // The body ends where a value should follow. Just the start of the parser's message is compared,
  // so the test doesn't depend on the rest of the library's wording.
  std::optional<HttpResponse> answer = Send(IpcPost(kToggleMaximize, "{\"a\":"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 500);
  EXPECT_TRUE(answer->body.starts_with("[json.exception.parse_error.101] parse error"))
      << answer->body;
}

TEST_F(IpcTransportTest, AcceptsEveryNumberInRange) {
  // A plus sign and leading zeros are accepted, and 4294967295 is 2^32 - 1, the largest id.
  // Getting as far as the ACL refusal shows that both headers were read.
  for (std::string_view number : {"+5", "4294967295", "0", "007"}) {
    HttpRequest request = IpcPost(kToggleMaximize);
    SetHeader(request, "Truss-Callback", std::string(number));
    SetHeader(request, "Truss-Error", std::string(number));
    ExpectAnswer(Send(request),
                 Refusal("Command plugin:window|internal_toggle_maximize not allowed by ACL"));
  }
}

TEST_F(IpcTransportTest, GroupCommandsAreRefusedByTheCheck) {
  // The expected body is written out here, so the JSON quoting is checked without relying on
  // JsonStringOf.
  ExpectAnswer(Send(IpcPost(kToggleMaximize)),
               {200, "application/json",
                "\"Command plugin:window|internal_toggle_maximize not allowed by ACL\"", "error"});
  // Header names are case-insensitive; a raw "|" in the path is read as sent.
  HttpRequest request = IpcPost("plugin:tray|new", "", "APPLICATION/JSON");
  // Lowers the name of each header that IpcPost set. A case-sensitive lookup would miss the key
  // and give a 500 instead of the refusal.
  for (HttpHeader& header : request.headers) {
    for (char& c : header.name) c = static_cast<char>(std::tolower(c));
  }
  ExpectAnswer(Send(request), Refusal("Command plugin:tray|new not allowed by ACL"));
}

TEST_F(IpcTransportTest, CommandIsThePercentDecodedPathRepairedToUtf8) {
  // %FF decodes to a byte that can't occur in UTF-8 and becomes U+FFFD (EF BF BD). "%zz" and the
  // cut-off "%4" are no escapes and stay as written. Everything from "?" on is dropped. A bare
  // "plugin:" still counts as a group command, so the ACL refuses it instead of "not found".
  const struct {
    std::string_view path;
    std::string command;
  } cases[] = {
      {"plugin%3Awindow%7C%FFx", "plugin:window|\xEF\xBF\xBDx"},
      {"plugin%3Awindow%7C%zz%4", "plugin:window|%zz%4"},
      {"plugin%3Apath%7Cjoin?query#fragment", "plugin:path|join"},
      {"plugin%3A", "plugin:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ExpectAnswer(Send(IpcPost(c.path)), Refusal("Command " + c.command + " not allowed by ACL"));
  }
}

TEST_F(IpcTransportTest, ApplicationCommandsDependOnThePage) {
  // The default origin counts as local, so the page is told that the command doesn't exist. The
  // remote pages below get the ACL refusal for the same command, which doesn't say so.
  ExpectAnswer(Send(IpcPost("greet")), Refusal("Command greet not found"));
  HttpRequest remote = IpcPost("greet");
  SetHeader(remote, "Origin", "https://evil.example");
  ExpectAnswer(Send(remote), Refusal("Command greet not allowed by ACL"));
  // A host that browsers allow as it stands but RFC 3986 doesn't is still an origin.
  SetHeader(remote, "Origin", "https://a{b}.example");
  ExpectAnswer(Send(remote), Refusal("Command greet not allowed by ACL"));
}

TEST_F(IpcTransportTest, ChannelFetchReadsItsHeader) {
  // An id that is absent, negative, no number or 2^32 counts as no id at all. "+7" is read as 7.
  // Nothing is queued here, so a valid id gets as far as "data not found".
  const struct {
    std::optional<std::string> channelId;
    std::string message;
  } cases[] = {
      {std::nullopt, "missing channel id header"},
      {"abc", "missing channel id header"},
      {"-7", "missing channel id header"},
      {"4294967296", "missing channel id header"},
      {"7", "data not found"},
      {"+7", "data not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channelId.value_or("(none)"));
    HttpRequest request = IpcPost(kChannelFetch);
    if (c.channelId) SetHeader(request, "Truss-Channel-Id", *c.channelId);
    ExpectAnswer(Send(request), Refusal(c.message));
  }
}

TEST_F(IpcTransportTest, ChannelFetchAnswersQueuedBytesOnce) {
  // The explicit length keeps the leading zero byte; made from the literal alone, the string would
  // be empty.
  parts_.channelData->Put(7, std::string("\x00\x01\xFF", 3));
  HttpRequest request = IpcPost(kChannelFetch);
  SetHeader(request, "truss-channel-id", "7");
  ExpectAnswer(Send(request),
               {200, "application/octet-stream", std::string("\x00\x01\xFF", 3), "ok"});
  // The first fetch took the entry out of the queue, so the same request now finds nothing.
  ExpectAnswer(Send(request), Refusal("data not found"));
}

TEST_F(IpcTransportTest, WrongKeyIsNeverAnsweredAndNotQuoted) {
  const std::string key = testing::TestKey().text();
  std::string changed = key;
  // Changes one character and keeps the length. Index 7 lies within the first eight characters, so
  // for this key the two log searches below look for different texts: the start of the true key
  // and the start of the one sent.
  changed[7] = changed[7] == '0' ? '1' : '0';
  for (const std::string& wrong : {key.substr(0, 19), changed}) {
    HttpRequest request = IpcPost(kToggleMaximize);
    SetHeader(request, "Truss-Invoke-Key", wrong);
    ::testing::internal::CaptureStderr();
    std::optional<HttpResponse> answer = Send(request);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(answer.has_value());
    // One newline means that the refusal was logged as exactly one line.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    EXPECT_NE(logged.find("wrong key"), std::string::npos) << logged;
    EXPECT_EQ(logged.find(key.substr(0, 8)), std::string::npos);
    EXPECT_EQ(logged.find(wrong.substr(0, 8)), std::string::npos);
  }
  // The shell goes on answering good requests.
  ExpectAnswer(Send(IpcPost(kToggleMaximize)),
               Refusal("Command plugin:window|internal_toggle_maximize not allowed by ACL"));
}

// An engine that can't tell a lost body from none: a JSON call of the bridge with nothing
// in it and without the page's empty-body mark is answered so that the page's fetch fails
// (no access-control headers) and the page sends it again by web message; every other
// empty body keeps its meaning ({} for JSON).
TEST_F(IpcTransportTest, AJsonCallWhoseBodyMayBeLostMakesThePageResend) {
  // The first row is lost because four things meet: a JSON type, an empty body, an engine that
  // reports MayBeLost, and no mark. Each of the other rows changes one of them and must be handled
  // as an ordinary request.
  const struct {
    const char* name;
    std::string contentType;
    std::string body;
    EmptyBody emptyBody;
    bool marked;
    bool lost;
  } cases[] = {
      {"json, nothing arrived", "application/json", "", EmptyBody::MayBeLost, false, true},
      {"json, sent empty", "application/json", "", EmptyBody::MayBeLost, true, false},
      {"json, engine knows none was sent", "application/json", "", EmptyBody::AsSent, false, false},
      {"json with its body", "application/json", "{}", EmptyBody::MayBeLost, false, false},
      {"bytes, nothing arrived", "application/octet-stream", "", EmptyBody::MayBeLost, false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request = IpcPost(kChannelFetch);
    SetHeader(request, "Content-Type", c.contentType);
    request.body = c.body;
    request.emptyBody = c.emptyBody;
    if (c.marked) SetHeader(request, "Truss-Empty-Body", "1");
    std::optional<HttpResponse> answer = Send(request);
    ASSERT_TRUE(answer.has_value());
    if (c.lost) {
      EXPECT_EQ(answer->status, 400);
      EXPECT_EQ(HeaderValue(*answer, "Access-Control-Allow-Origin"), std::nullopt);
      EXPECT_EQ(HeaderValue(*answer, "Truss-Response"), std::nullopt);
    } else {
      // A channel fetch without an id is refused with this message once its body has been
      // accepted, so it shows that the request got through to the command.
      ExpectAnswer(answer, Refusal("missing channel id header"));
    }
  }
  // Someone without the key learns nothing from a lost body: the wrong-key rule holds.
  HttpRequest stranger = IpcPost(kChannelFetch);
  // With the right key this request would get the 400 above, so the absence of an answer shows
  // that the key is checked first.
  stranger.body.clear();
  stranger.emptyBody = EmptyBody::MayBeLost;
  SetHeader(stranger, "Truss-Invoke-Key", std::string(20, 'x'));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(Send(stranger).has_value());
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("wrong key"), std::string::npos);
}

// With a command that passes the check, the body reaches it as sent: JSON parsed (an
// empty JSON body as {}), bytes unchanged, results answered without re-encoding.
TEST(IpcTransportDispatchTest, BodiesReachTheCommandAndResultsComeBack) {
  // Returning nullopt means that the handler doesn't know the command, which the transport turns
  // into "not found". "echo" gives the body back in the form in which it arrived, so the answer
  // shows how the transport read it.
  TransportParts parts([](std::string_view command, const BridgeRequest& request,
                          const CommandGrants&) -> std::optional<BridgeResponse> {
    if (command != "echo") return std::nullopt;
    switch (request.body.kind()) {
      case BridgeBody::Kind::Bytes:
        return BridgeResponse::BytesSuccess(std::string(request.body.bytes()));
      case BridgeBody::Kind::Json:
        return BridgeResponse::JsonSuccess(request.body.json().dump());
    }
    // Both kinds return above; this covers a value outside the enumeration, so control can't run
    // off the end.
    return std::nullopt;
  });
  auto send = [&](HttpRequest request) {
    return parts.transport.HandleIpcRequest(request, parts.mainWebView, WebViewPresence::Alive);
  };
  ExpectAnswer(send(IpcPost("echo", "")), {200, "application/json", "{}", "ok"});
  // The handler dumps the parsed value again, which is why the spaces of the request are gone from
  // the answer.
  ExpectAnswer(send(IpcPost("echo", " [1, {\"a\": null}] ")),
               {200, "application/json", "[1,{\"a\":null}]", "ok"});
  ExpectAnswer(send(IpcPost("echo", std::string("\x00{", 2), "application/octet-stream")),
               {200, "application/octet-stream", std::string("\x00{", 2), "ok"});
  // A Content-Type that is absent, or that isn't readable header text as with \x01 below, makes
  // the body bytes. A readable but malformed one fails as unknown instead.
  HttpRequest noType = IpcPost("echo", "raw");
  RemoveHeader(noType, "Content-Type");
  ExpectAnswer(send(noType), {200, "application/octet-stream", "raw", "ok"});
  HttpRequest notText = IpcPost("echo", "raw", "application/json\x01");
  ExpectAnswer(send(notText), {200, "application/octet-stream", "raw", "ok"});
  ExpectAnswer(send(IpcPost("other")), Refusal("Command other not found"));
}

}  // namespace
}  // namespace valdenne::bridge
