#include "host/chromium/devtools_reader.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "host/chromium/paused_request.h"

namespace valdenne::host::chromium {
namespace {

using Json = nlohmann::json;

struct Read {
  std::vector<std::string> texts;
  std::vector<bool> whole;
  std::size_t largestHeld = 0;
};

Read ReadInChunks(MessageReader& reader, const std::string& stream, std::size_t chunk) {
  Read read;
  for (std::size_t at = 0; at < stream.size(); at += chunk) {
    reader.Append(std::string_view(stream).substr(at, chunk));
    read.largestHeld = std::max(read.largestHeld, reader.partialSize());
    while (auto message = reader.Next()) {
      read.texts.push_back(message->text);
      read.whole.push_back(message->whole);
    }
  }
  return read;
}

// Messages arrive whole in any chunking; one over the limit comes as its head alone, and
// no more than the limit of it is ever held.
TEST(MessageReaderTest, KeepsMessagesWholeUpToTheLimitAndTheHeadOfLongerOnes) {
  const std::string large =
      "{\"method\":\"M\",\"params\":{\"x\":\"" + std::string(60, 'x') + "\"}}";
  const std::string stream = std::string("{\"id\":1}") + '\0' + large + '\0' +
                             std::string(32, 'y') + '\0' + "{\"id\":2}" + '\0';
  for (std::size_t chunk : {std::size_t{1}, std::size_t{5}, std::size_t{13}, stream.size()}) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    MessageReader reader(32, 20);
    const Read read = ReadInChunks(reader, stream, chunk);
    EXPECT_EQ(read.texts, (std::vector<std::string>{"{\"id\":1}", large.substr(0, 20),
                                                    std::string(32, 'y'), "{\"id\":2}"}));
    EXPECT_EQ(read.whole, (std::vector<bool>{true, false, true, true}));
    EXPECT_LE(read.largestHeld, 32u);
    EXPECT_EQ(reader.partialSize(), 0u);
  }
}

// What the shell answers a message by survives any cut after it; what the cut took is
// missing, never made up.
TEST(ReadMessageHeadTest, KeepsTheMembersBeforeTheCut) {
  const std::string paused =
      R"({"method":"Fetch.requestPaused","params":{"requestId":"job-1.0","request":{"url":)"
      R"("http://ipc.localhost/x","method":"POST","headers":{"A":"b"},"postDataEntries":[{"bytes":"AAAA)";
  const Json head = ReadMessageHead(paused);
  EXPECT_EQ(head, Json::parse(R"({"method":"Fetch.requestPaused","params":{"requestId":"job-1.0",
            "request":{"url":"http://ipc.localhost/x","method":"POST"}}})"));
  // Cut inside the URL: the request names no URL.
  EXPECT_EQ(ReadMessageHead(paused.substr(0, paused.find("ipc.localhost"))),
            Json::parse(R"({"method":"Fetch.requestPaused","params":{"requestId":"job-1.0"}})"));
  EXPECT_EQ(ReadMessageHead(R"({"id":7,"result":{"result":{"value":"xxxx)"), Json({{"id", 7}}));
  EXPECT_EQ(ReadMessageHead("[1,"), Json::object());
}

// The request of a paused event the reader kept the head of is over the body limit,
// whatever the head says of it.
TEST(ReadMessageHeadTest, APausedRequestReadAsItsHeadIsOverTheBodyLimit) {
  Json request = {{"url", "http://ipc.localhost/x"}, {"method", "POST"}};
  request[kHeadOnlyMember] = true;
  Result<HttpRequest> converted = ConvertRequest(request, "http://ipc.localhost/x");
  ASSERT_FALSE(converted);
  EXPECT_EQ(converted.error().message, kRequestBodyTooLarge);
}

}  // namespace
}  // namespace valdenne::host::chromium
