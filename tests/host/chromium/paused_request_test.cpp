/*
 * Checks how the JSON of a paused browser request becomes an HttpRequest. Post supplies a valid
 * request, each test adds the body fields it cares about, and ConvertRequest gets that together
 * with the URL. The tests hold it to one rule: the body is passed on byte for byte, or the
 * conversion fails.
 */
#include "host/chromium/paused_request.h"

#include <gtest/gtest.h>

namespace valdenne::host::chromium {
namespace {

using Json = nlohmann::json;

// Keys in extra replace those of the base request whole, so passing headers would drop both
// default ones.
Json Post(Json extra) {
  Json request = {{"method", "POST"},
                  {"headers", {{"Content-Type", "application/json"}, {"X-Number", 5}}}};
  request.update(extra);
  return request;
}

TEST(ConvertRequestTest, TakesMethodUrlTextHeadersAndTheExactBody) {
  // The entries win over postData, whose text has already lost the original bytes. AP8= decodes to
  // 00 FF and the unpadded eA to x, and joined in order they make the three bytes expected below.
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
  EXPECT_EQ(request->body, std::string("\x00\xFFx", 3));
}

TEST(ConvertRequestTest, ABodyIsWholeOrTheRequestCantBeConverted) {
  // The entry that isn't base64 comes with a usable postData and must still fail: there is no
  // falling back to the text. Entries of the wrong type fail even without hasPostData.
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

}  // namespace
}  // namespace valdenne::host::chromium
