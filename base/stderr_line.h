#pragma once

// Lines on standard error that never wait for whoever reads them. Standard error may be a
// pipe that nobody drains (a launcher, a test harness); a plain write then blocks the
// caller once the pipe is full.

#include <string_view>

namespace valdenne::base {

// Writes `line` whole, or drops it when that would wait; false when it was dropped. Lines
// should stay short (a pipe takes up to 4096 bytes in one piece). Lines keep the order in
// which they were written. Any thread.
bool WriteStderrLineWithoutWaiting(std::string_view line);

// For a fail-fast end, which runs no exit handler: `text` goes out after every line
// written before it, and the caller waits, a bounded time, until all of it is out or the
// reader is plainly not reading. Any thread.
void WriteStderrBeforeFailFast(std::string_view text);

}  // namespace valdenne::base
