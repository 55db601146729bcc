/*
 * Each window opens with a report, not on a clock tick, and a count that could not be written
 * carries over into later windows.
 */
#include "bridge/wrong_key_report.h"

#include <utility>

namespace valdenne::bridge {

WrongKeyReport::WrongKeyReport(LineWriter writer) : write_(std::move(writer)) {}

std::string WrongKeyReport::CountLine(std::uint64_t unwritten) {
  return "bridge: " + std::to_string(unwritten) +
         " more requests carried a wrong key; they were not run and are not answered\n";
}

void WrongKeyReport::Report(Clock::time_point now) {
  if (linesInWindow_ == 0 || now - windowStart_ >= std::chrono::seconds(1)) {
    windowStart_ = now;
    linesInWindow_ = 0;
  }
  if (linesInWindow_ >= kLinesPerSecond) {
    ++unwritten_;
    return;
  }
  // The count goes first, so that the lines read in the order the requests came.
  if (unwritten_ > 0) {
    // The count line spends a slot even when the writer drops it. With a limit of 1 it takes the
    // only slot, so the current request becomes the first of the next count.
    ++linesInWindow_;
    if (write_(CountLine(unwritten_))) unwritten_ = 0;
    if (linesInWindow_ >= kLinesPerSecond) {
      ++unwritten_;
      return;
    }
  }
  ++linesInWindow_;
  if (!write_(kWrongKeyLine)) ++unwritten_;
}

}  // namespace valdenne::bridge
