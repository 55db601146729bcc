/*
 * Runs AnswerAssetRequest on a table with one three-byte file and checks the answers for found,
 * missing and malformed URLs.
 */
#include "bridge/asset_answer.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace valdenne::bridge {
namespace {

TEST(AssetAnswerTest, AnswersTheFileOfThePathOrNotFound) {
  // Static storage keeps the bytes alive for as long as the table may refer to them.
  static constexpr std::array<std::uint8_t, 3> kPage{'<', 'p', '>'};
  const config::AssetTable assets(config::AssetTable::Files{{"app/index.html", kPage}});
  // The query and fragment of the second row play no part in the lookup.
  const struct {
    const char* url;
    int status;
    std::string body;
  } cases[] = {
      {"http://truss.localhost/app/index.html", 200, "<p>"},
      {"http://truss.localhost/app/index.html?v=2#top", 200, "<p>"},
      {"http://truss.localhost/app/missing.html", 404, ""},
      {"http://truss.localhost/", 404, ""},
      {"http://[broken/app/index.html", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const HttpResponse answer = AnswerAssetRequest(HttpRequest{"GET", c.url, {}, ""}, assets);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.reasonPhrase, c.status == 200 ? "OK" : "Not Found");
    EXPECT_EQ(answer.body, c.body);
  }
}

}  // namespace
}  // namespace valdenne::bridge
