#pragma once

// The stderr line written for a bridge request that carried a wrong key. Any page can send
// such requests as fast as it likes, so the line must neither hold up the main thread nor
// let a flood through: one line per request up to a few a second, then the count of those
// not written, given with the next line that goes out.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "valdenne/build_constants.h"

namespace valdenne::bridge {

inline constexpr std::string_view kWrongKeyLine =
    "bridge: a request carried a wrong key; it was not run and is not answered\n";

// Main thread only (owned by the transport).
class WrongKeyReport {
 public:
  using Clock = std::chrono::steady_clock;
  // Writes one whole line or nothing, without waiting; false when it wrote nothing.
  using LineWriter = std::function<bool(std::string_view line)>;

  static constexpr int kLinesPerSecond = build::kWrongKeyLinesPerSecond;

  explicit WrongKeyReport(LineWriter writer);

  void Report(Clock::time_point now = Clock::now());

  // "bridge: <n> more requests carried a wrong key; ..."
  static std::string CountLine(std::uint64_t unwritten);

 private:
  LineWriter write_;
  Clock::time_point windowStart_{};
  int linesInWindow_ = 0;
  // Wrong-key requests of which no line went out: over the rate, or dropped by the writer.
  std::uint64_t unwritten_ = 0;
};

}  // namespace valdenne::bridge
