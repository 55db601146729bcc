/*
 * Passes a 200 answer with five headers to BodylessServerError and checks that a 500 with an empty
 * body comes back.
 */
#include "base/http.h"

#include <gtest/gtest.h>

namespace valdenne {
namespace {

// The failure keeps exactly the access-control headers, whatever their case.
TEST(BodylessServerErrorTest, KeepsOnlyTheAccessControlHeaders) {
  HttpResponse answer;
  answer.status = 200;
  answer.reasonPhrase = "OK";
  // The last entry is a prefix with no name after it, so comparing prefixes alone would keep it by
  // mistake.
  answer.headers = {{"access-control-allow-origin", "*"},
                    {"Content-Type", "application/json"},
                    {"Access-Control-Expose-Headers", "Truss-Response"},
                    {"Truss-Response", "ok"},
                    {"Access-Control-", "bare prefix"}};
  answer.body = "\"refused\"";
  const HttpResponse failure = BodylessServerError(answer);
  EXPECT_EQ(failure.status, 500);
  EXPECT_EQ(failure.reasonPhrase, "Internal Server Error");
  EXPECT_EQ(failure.body, "");
  // ASSERT stops the test here, before the indexing below could read past the end.
  ASSERT_EQ(failure.headers.size(), 2u);
  EXPECT_EQ(failure.headers[0].name, "access-control-allow-origin");
  EXPECT_EQ(failure.headers[1].name, "Access-Control-Expose-Headers");
}

}  // namespace
}  // namespace valdenne
