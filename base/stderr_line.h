#pragma once

// A line on standard error that never waits for whoever reads it. Standard error may be a
// pipe that nobody drains (a launcher, a test harness); a plain write then blocks the
// caller once the pipe is full.

#include <string_view>

namespace valdenne::base {

// Writes `line` whole, or drops it when that would wait; false when it was dropped. Lines
// should stay short (a pipe takes up to 4096 bytes in one piece). Any thread.
bool WriteStderrLineWithoutWaiting(std::string_view line);

}  // namespace valdenne::base
