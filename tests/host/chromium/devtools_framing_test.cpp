/*
 * Checks the parts of the DevTools link that work on plain bytes and text, with no browser or
 * socket. Outgoing messages are encoded with a closing NUL, and incoming chunks are cut at the
 * same byte by a framer that must give the same result for any chunk size. The WebSocket helpers
 * are tested the same way, by building a frame and reading it back. The rest covers the channel to
 * page scripts, which spaces out acknowledgements and accepts only envelopes with its nonce, and
 * the rule for when a script may close its window.
 */
#include "host/chromium/devtools_framing.h"

#include <gtest/gtest.h>

#include "host/chromium/webview_page.h"

namespace valdenne::host::chromium {
namespace {

// The first message with its terminator is 9 bytes. Chunks of 3 end exactly on it, chunks of 7
// carry the start of the next message along, and the whole stream gives three messages after one
// Append, which is why Next is called until it is empty.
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

// Asking for a message too early must not lose the 6 bytes already held; the rest then completes
// the same message.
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
  // With a limit of 16, the 40 bytes of x are too long, while the 16 of y sit exactly on the limit
  // and must get through.
  const std::string stream = std::string("{\"id\":1}") + '\0' + std::string(40, 'x') + '\0' +
                             std::string(16, 'y') + '\0' + "{\"id\":2}" + '\0';
  for (size_t chunk : {size_t{1}, size_t{5}, size_t{13}, stream.size()}) {
    MessageFramer framer(16);
    std::vector<std::string> messages;
    size_t largestHeld = 0;
    for (size_t at = 0; at < stream.size(); at += chunk) {
      framer.Append(std::string_view(stream).substr(at, chunk));
      // Measured between Append and Next, when the most is held.
      largestHeld = std::max(largestHeld, framer.partialSize());
      while (auto message = framer.Next()) messages.emplace_back(*message);
    }
    EXPECT_EQ(messages,
              (std::vector<std::string>{"{\"id\":1}", std::string(16, 'y'), "{\"id\":2}"}))
        << "chunk " << chunk;
    EXPECT_EQ(framer.dropped(), 1u) << "chunk " << chunk;
    // The stream is 76 bytes, so for the chunks of 1, 5 and 13 the bound is 76 - 40 - 1 = 35.
    // Piling up the 40 bytes of x would break it.
    EXPECT_LE(largestHeld, std::max<size_t>(16 + chunk, stream.size() - 40 - 1))
        << "chunk " << chunk;
  }
}

TEST(EncodeMessageTest, TerminatesAndReplacesInvalidText) {
  // The byte ff can't occur in UTF-8 and must come out as the replacement character, ef bf bd. The
  // literal is split because b would otherwise be read as part of the hex escape.
  std::string wire = EncodeMessage({{"id", 1},
                                    {"params",
                                     {{"source",
                                       "a\xff"
                                       "b"}}}});
  ASSERT_FALSE(wire.empty());
  EXPECT_EQ(wire.back(), '\0');
  // NUL ends a message, so a second one inside would cut it in two.
  EXPECT_EQ(wire.find('\0'), wire.size() - 1);
  EXPECT_NE(wire.find("a\xef\xbf\xbd"
                      "b"),
            std::string::npos);
}

TEST(Base64Test, RoundTripsEveryByteAndLength) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // Lengths from 0 to 256 go through the three padding cases again and again.
  for (size_t length = 0; length <= all.size(); length += 1) {
    std::string bytes = all.substr(0, length);
    EXPECT_EQ(Base64Decode(Base64Encode(bytes)), bytes) << length;
  }
  // The length is given because the literal contains a NUL. Three bytes make w78A, and the fourth
  // needs two characters and two padding signs, which decoding may do without. A lone character
  // holds only 6 bits, less than a byte, so it is refused.
  EXPECT_EQ(Base64Encode(std::string("\xc3\xbf\x00x", 4)), "w78AeA==");
  EXPECT_EQ(Base64Decode("w78AeA=="), std::string("\xc3\xbf\x00x", 4));
  EXPECT_EQ(Base64Decode("w78AeA"), std::string("\xc3\xbf\x00x", 4));
  EXPECT_FALSE(Base64Decode("w7*A"));
  EXPECT_FALSE(Base64Decode("w"));
}

TEST(WebSocketTest, FramesReadBackAtEveryLengthForm) {
  // 125 and below fit the first bytes; up to 65535 take two more; beyond, eight.
  const unsigned char mask[4] = {0x12, 0x00, 0xff, 0x80};
  for (size_t length : {size_t{0}, size_t{125}, size_t{126}, size_t{65535}, size_t{65536}}) {
    std::string payload(length, 'x');
    // Since 7 is odd, the products run through all 256 byte values before they repeat, as long as
    // the payload is long enough.
    for (size_t i = 0; i < length; ++i) payload[i] = static_cast<char>(i * 7);
    const std::string frame = WebSocketFrame(0x1, payload, mask);
    WebSocketHead head = StartHead(frame[0], frame[1]);
    EXPECT_TRUE(head.final);
    EXPECT_EQ(head.opcode, 0x1);
    ASSERT_TRUE(head.masked);
    unsigned char read[4];
    // The first two bytes tell how many more belong to the head; only with those are the length
    // and the mask known.
    FinishHead(head, std::string_view(frame).substr(2, head.extraBytes), read);
    const size_t start = frame.size() - length;
    EXPECT_EQ(head.length, length);
    // For example, 125 bytes have a head of 2 + 0 + 4 = 6, 126 have 8, and 65536 have 14.
    EXPECT_EQ(start, 2 + (length < 126 ? 0 : length <= 65535 ? 2 : 8) + 4) << length;
    std::string unmasked = frame.substr(start);
    // Masking is an XOR with four repeating bytes, so applying it again restores the payload.
    for (size_t i = 0; i < unmasked.size(); ++i) unmasked[i] ^= read[i % 4];
    EXPECT_EQ(unmasked, payload) << length;
  }
}

TEST(WebSocketTest, AnUnmaskedServerFrameAndTheOpening) {
  // As the endpoint sends them: no mask, a continuation that isn't final.
  WebSocketHead head = StartHead(0x00, 126);
  EXPECT_FALSE(head.final);
  EXPECT_EQ(head.opcode, 0x0);
  EXPECT_EQ(head.extraBytes, 2u);
  unsigned char mask[4];
  // The length is big-endian: 01 02 is 256 + 2 = 258. With no mask sent, the mask bytes must come
  // back as zero, so that unmasking changes nothing.
  FinishHead(head, std::string("\x01\x02", 2), mask);
  EXPECT_EQ(head.length, 258u);
  EXPECT_EQ(mask[0] | mask[1] | mask[2] | mask[3], 0);
  EXPECT_EQ(WebSocketOpening("127.0.0.1:9222", "/devtools/browser/x", std::string(16, '\0')),
            "GET /devtools/browser/x HTTP/1.1\r\nHost: 127.0.0.1:9222\r\nUpgrade: websocket\r\n"
            "Connection: Upgrade\r\nSec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAAAA==\r\n"
            "Sec-WebSocket-Version: 13\r\n\r\n");
}

TEST(PageChannelTest, OneAcknowledgementAtATimePerDocument) {
  PageChannel channel("__test");
  const PageChannel::Context top{"page", 1};
  // Both contexts have the number 1 and differ only in the first part, so the channel has to tell
  // documents apart by the pair.
  const PageChannel::Context frame{"frame", 1};
  const std::optional<std::string> first = channel.MessageRead(top);
  ASSERT_TRUE(first);
  EXPECT_NE(first->find(", 1)"), std::string::npos) << *first;
  // Read while the first is on its way: they go together with its answer.
  EXPECT_FALSE(channel.MessageRead(top));
  EXPECT_FALSE(channel.MessageRead(top));
  EXPECT_TRUE(channel.MessageRead(frame));
  // The answer to the first acknowledgement releases the two messages read meanwhile as a single
  // count of 2. Once that is answered with nothing waiting, the next message is acknowledged at
  // once again.
  const std::optional<std::string> second = channel.Answered(top);
  ASSERT_TRUE(second);
  EXPECT_NE(second->find(", 2)"), std::string::npos) << *second;
  EXPECT_FALSE(channel.Answered(top));
  EXPECT_FALSE(channel.Answered(top));
  EXPECT_TRUE(channel.MessageRead(top));
}

TEST(PageChannelTest, ReadsOnlyItsOwnEnvelopes) {
  PageChannel channel("__test");
  const std::string script = channel.Script({{"zoomControl", true}});
  const size_t at = script.find("\"nonce\":\"");
  ASSERT_NE(at, std::string::npos);
  // The nonce is made by the channel, so the test takes it from the script: 9 characters of key
  // and quotes, then 32 of nonce.
  const std::string nonce = script.substr(at + 9, 32);
  EXPECT_TRUE(channel.Read(R"({"nonce":")" + nonce + R"(","kind":"close","data":null})"));
  EXPECT_FALSE(channel.Read(R"({"nonce":"0","kind":"close"})"));
  EXPECT_FALSE(channel.Read("not json"));
  EXPECT_NE(script.find(channel.binding()), std::string::npos);
}

TEST(PageChannelTest, ScriptMayCloseAsChromiumLetsIt) {
  struct Case {
    const char* data;
    int startEntries;
    bool mayClose;
  };
  // The cases fit one rule: an opened window may close, and another may with at most one entry
  // beyond those at the start. So 2 entries after 1 pass, while 3 after 1 and 2 after 0 don't. A
  // count that isn't a number, or no object at all, means no.
  const Case cases[] = {
      {R"({"entries":1,"opened":false})", 0, true},
      {R"({"entries":2,"opened":false})", 1, true},  // the start page's entry behind it
      {R"({"entries":1,"opened":false})", 1, true},  // ... or gone already
      {R"({"entries":3,"opened":false})", 1, false},
      {R"({"entries":2,"opened":false})", 0, false},
      {R"({"entries":4,"opened":false})", 1, false},
      {R"({"entries":4,"opened":true})", 0, true},
      {R"({"entries":"1"})", 0, false},
      {"null", 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScriptMayClose(nlohmann::json::parse(c.data), c.startEntries), c.mayClose)
        << c.data << " after " << c.startEntries;
  }
}

}  // namespace
}  // namespace valdenne::host::chromium
