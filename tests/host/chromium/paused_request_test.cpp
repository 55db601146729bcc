/*
 * Checks how a paused browser request becomes the host's HttpRequest, and where such a request is
 * sent. The conversion tests build the request JSON with Post, pass it with a URL to
 * ConvertRequest and look at the parts or the error message that comes back. The body has to
 * arrive whole and within a size limit, or the conversion fails. The routing test is a table from
 * four facts to a PausedRoute and builds no request.
 */
#include "host/chromium/paused_request.h"

#include <gtest/gtest.h>

#include "host/chromium/devtools_framing.h"

namespace valdenne::host::chromium {
namespace {

using Json = nlohmann::json;

// Json::update replaces whole top-level keys, so `extra` adds body fields beside the method, but a
// "headers" key in it would replace both headers here.
Json Post(Json extra) {
  Json request = {{"method", "POST"},
                  {"headers", {{"Content-Type", "application/json"}, {"X-Number", 5}}}};
  request.update(extra);
  return request;
}

TEST(ConvertRequestTest, TakesMethodUrlTextHeadersAndTheExactBody) {
  Result<HttpRequest> request =
      ConvertRequest(Post({{"hasPostData", true},
                           {"postData", "\xEF\xBF\xBD"},
                           {"postDataEntries", {{{"bytes", "AP8="}}, {{"bytes", "eA"}}}}}),
                     "http://ipc.localhost/cmd#frag");
  ASSERT_TRUE(request) << request.error().message;
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->url, "http://ipc.localhost/cmd#frag");
  ASSERT_EQ(request->headers.size(), 1u);  // a value that isn't text is no header
  EXPECT_EQ(request->headers[0].name, "Content-Type");
  // The entries win over postData, whose text is just the UTF-8 replacement character. AP8=
  // decodes to 00 FF, and eA, though it lacks padding, to x. The length is given because the
  // string starts with a NUL.
  EXPECT_EQ(request->body, std::string("\x00\xFFx", 3));
}

// Valid text is no fallback for a broken entry: the case with postData "x" and undecodable base64
// fails rather than sending x.
TEST(ConvertRequestTest, ABodyIsWholeOrTheRequestCantBeConverted) {
  const struct {
    const char* name;
    Json fields;
    const char* body;  // nullptr: the conversion fails
  } cases[] = {
      {"no body", Json::object(), ""},
      {"text only", {{"hasPostData", true}, {"postData", "{\"a\":1}"}}, "{\"a\":1}"},
      {"announced but left out", {{"hasPostData", true}}, nullptr},
      {"entry without bytes",
       {{"hasPostData", true}, {"postDataEntries", {Json::object()}}},
       nullptr},
      {"entry that isn't base64",
       {{"hasPostData", true}, {"postData", "x"}, {"postDataEntries", {{{"bytes", "e*=="}}}}},
       nullptr},
      {"entries that aren't a list", {{"postDataEntries", "eA=="}}, nullptr},
  };
  for (const auto& c : cases) {
    Result<HttpRequest> request = ConvertRequest(Post(c.fields), "http://ipc.localhost/");
    if (c.body == nullptr) {
      ASSERT_FALSE(request) << c.name;
      EXPECT_EQ(request.error().message, "the request body could not be read") << c.name;
    } else {
      ASSERT_TRUE(request) << c.name;
      EXPECT_EQ(request->body, c.body) << c.name;
    }
  }
}

// However the browser carries it, a body is taken up to the limit and refused beyond it,
// before it is decoded.
TEST(ConvertRequestTest, ABodyOverTheLimitIsTheRequestsFailure) {
  for (const std::size_t size : {kRequestBodyLimit, kRequestBodyLimit + 1}) {
    const std::string body(size, 'x');
    // Rounded down to a multiple of three, so the first entry's base64 ends without padding: a
    // size of 10 would split into 3 and 7. The limit has to hold for the sum of the entries.
    const std::string half = body.substr(0, size / 2 - size / 2 % 3);
    const struct {
      const char* name;
      Json fields;
    } forms[] = {
        {"text", {{"postData", body}}},
        {"one entry", {{"postDataEntries", {{{"bytes", Base64Encode(body)}}}}}},
        {"two entries",
         {{"postDataEntries",
           {{{"bytes", Base64Encode(half)}},
            {{"bytes", Base64Encode(body.substr(half.size()))}}}}}},
    };
    for (const auto& form : forms) {
      SCOPED_TRACE(std::string(form.name) + ", " + std::to_string(size) + " bytes");
      Result<HttpRequest> request = ConvertRequest(Post(form.fields), "http://ipc.localhost/");
      if (size <= kRequestBodyLimit) {
        ASSERT_TRUE(request) << request.error().message;
        EXPECT_EQ(request->body.size(), size);
      } else {
        ASSERT_FALSE(request);
        EXPECT_EQ(request.error().message, kRequestBodyTooLarge);
      }
    }
  }
}

// A request of the shell's schemes is never continued: with nobody to answer it (a closed
// web view, a popup without the bridge) it is failed in the browser.
TEST(RoutePausedRequestTest, ShellSchemesAreAnsweredOrRefusedNeverContinued) {
  const struct {
    const char* name;
    // Filled by position: a navigation, cancelled by the host, to the shell's scheme, with a host
    // to answer. A cancelled navigation is aborted even if it goes to the shell's scheme.
    PausedFacts facts;
    PausedRoute route;
  } cases[] = {
      {"bridge call of our page", {false, false, false, true}, PausedRoute::ToHost},
      {"bridge call, web view closed or popup", {false, false, false, false}, PausedRoute::Refuse},
      {"navigation elsewhere", {true, false, false, true}, PausedRoute::Continue},
      {"navigation of a closed web view", {true, false, false, false}, PausedRoute::Continue},
      {"navigation the host cancelled", {true, true, true, true}, PausedRoute::Abort},
      {"navigation to the shell's scheme", {true, false, true, true}, PausedRoute::ToHost},
      {"navigation to the shell's scheme, no host",
       {true, false, true, false},
       PausedRoute::Refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RoutePausedRequest(c.facts), c.route) << c.name;
  }
}

}  // namespace
}  // namespace valdenne::host::chromium
