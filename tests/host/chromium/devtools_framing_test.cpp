#include "host/chromium/devtools_framing.h"

#include <gtest/gtest.h>

namespace valdenne::host::chromium {
namespace {

TEST(MessageFramerTest, SplitsAtTerminatorsWhateverTheChunking) {
  const std::string stream = std::string("{\"id\":1}") + '\0' + "{\"method\":\"A\"}" + '\0' +
                             "{\"id\":2,\"result\":{}}" + '\0';
  for (size_t chunk : {size_t{1}, size_t{3}, size_t{7}, stream.size()}) {
    MessageFramer framer;
    std::vector<std::string> messages;
    for (size_t at = 0; at < stream.size(); at += chunk) {
      framer.Append(std::string_view(stream).substr(at, chunk));
      while (auto message = framer.Next()) messages.emplace_back(*message);
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"{\"id\":1}", "{\"method\":\"A\"}",
                                                  "{\"id\":2,\"result\":{}}"}))
        << "chunk " << chunk;
    EXPECT_EQ(framer.partialSize(), 0u);
  }
}

TEST(MessageFramerTest, HoldsAPartialMessage) {
  MessageFramer framer;
  framer.Append("{\"id\":");
  EXPECT_FALSE(framer.Next());
  EXPECT_EQ(framer.partialSize(), 6u);
  framer.Append(std::string("3}") + '\0');
  EXPECT_EQ(framer.Next(), "{\"id\":3}");
}

// A message over the limit is dropped as it comes, in whatever chunks; those before and
// after it arrive whole, and nothing of it is kept.
TEST(MessageFramerTest, DropsAMessageOverTheLimit) {
  const std::string stream = std::string("{\"id\":1}") + '\0' + std::string(40, 'x') + '\0' +
                             std::string(16, 'y') + '\0' + "{\"id\":2}" + '\0';
  for (size_t chunk : {size_t{1}, size_t{5}, size_t{13}, stream.size()}) {
    MessageFramer framer(16);
    std::vector<std::string> messages;
    size_t largestHeld = 0;
    for (size_t at = 0; at < stream.size(); at += chunk) {
      framer.Append(std::string_view(stream).substr(at, chunk));
      largestHeld = std::max(largestHeld, framer.partialSize());
      while (auto message = framer.Next()) messages.emplace_back(*message);
    }
    EXPECT_EQ(messages,
              (std::vector<std::string>{"{\"id\":1}", std::string(16, 'y'), "{\"id\":2}"}))
        << "chunk " << chunk;
    EXPECT_EQ(framer.dropped(), 1u) << "chunk " << chunk;
    EXPECT_LE(largestHeld, std::max<size_t>(16 + chunk, stream.size() - 40 - 1))
        << "chunk " << chunk;
  }
}

TEST(EncodeMessageTest, TerminatesAndReplacesInvalidText) {
  std::string wire = EncodeMessage({{"id", 1},
                                    {"params",
                                     {{"source",
                                       "a\xff"
                                       "b"}}}});
  ASSERT_FALSE(wire.empty());
  EXPECT_EQ(wire.back(), '\0');
  EXPECT_EQ(wire.find('\0'), wire.size() - 1);
  EXPECT_NE(wire.find("a\xef\xbf\xbd"
                      "b"),
            std::string::npos);
}

TEST(Base64Test, RoundTripsEveryByteAndLength) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (size_t length = 0; length <= all.size(); length += 1) {
    std::string bytes = all.substr(0, length);
    EXPECT_EQ(Base64Decode(Base64Encode(bytes)), bytes) << length;
  }
  EXPECT_EQ(Base64Encode(std::string("\xc3\xbf\x00x", 4)), "w78AeA==");
  EXPECT_EQ(Base64Decode("w78AeA=="), std::string("\xc3\xbf\x00x", 4));
  EXPECT_EQ(Base64Decode("w78AeA"), std::string("\xc3\xbf\x00x", 4));
  EXPECT_FALSE(Base64Decode("w7*A"));
  EXPECT_FALSE(Base64Decode("w"));
}

}  // namespace
}  // namespace valdenne::host::chromium
