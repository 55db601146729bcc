#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/channel.h"

namespace valdenne::bridge {
namespace {

// Writers (the threads that send channel messages) and readers (fetch calls) meet only
// in the queue. Every entry must be handed out exactly once, whoever asks first.
TEST(ChannelDataQueueTest, EachEntryIsTakenOnceAcrossThreads) {
  ChannelDataQueue queue;
  constexpr std::uint32_t kWriters = 4;
  constexpr std::uint32_t kPerWriter = 500;
  constexpr std::uint32_t kEntries = kWriters * kPerWriter;
  std::vector<std::atomic<int>> taken(kEntries);
  std::atomic<std::uint32_t> done{0};

  std::vector<std::thread> threads;
  for (std::uint32_t w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (std::uint32_t i = 0; i < kPerWriter; ++i) {
        const std::uint32_t id = w * kPerWriter + i;
        queue.Put(id, std::to_string(id));
      }
    });
  }
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&] {
      while (done.load() < kEntries) {
        for (std::uint32_t id = 0; id < kEntries; ++id) {
          if (std::optional<std::string> bytes = queue.Take(id)) {
            EXPECT_EQ(*bytes, std::to_string(id));
            taken[id].fetch_add(1);
            done.fetch_add(1);
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (std::uint32_t id = 0; id < kEntries; ++id) EXPECT_EQ(taken[id].load(), 1) << id;
  EXPECT_FALSE(queue.Take(0).has_value());
}

}  // namespace
}  // namespace valdenne::bridge
