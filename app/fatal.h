#pragma once

// The one way a failed start ends the process: one line naming the thread and the source
// location, then the message, on stderr; then a fail-fast with no unwinding and no
// clean-up. Messages never carry the bridge key.

#include <source_location>
#include <string_view>

#include "app/platform.h"

namespace valdenne::app {

// Remembers the calling thread's name for fatal reports (the system may keep only a cut
// copy of it). Any thread.
void NoteThreadNameForFatalReports(std::string_view name);

// Any thread.
[[noreturn]] void Fatal(Platform& platform, std::string_view message,
                        std::source_location where = std::source_location::current());

}  // namespace valdenne::app
