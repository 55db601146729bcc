#pragma once

// The one way a failed start ends the process: one line naming the thread and the source
// location, then the message, on stderr; then a fail-fast with no unwinding and no
// clean-up. Messages never carry the bridge key.

#include <string_view>

#include "app/platform.h"
#include "base/source_location.h"

namespace valdenne::app {

// Remembers the calling thread's name for fatal reports (the system may keep only a cut
// copy of it). Any thread.
void NoteThreadNameForFatalReports(std::string_view name);

// Any thread.
[[noreturn]] void Fatal(Platform& platform, std::string_view message,
                        base::SourceLocation where = base::SourceLocation::current());

}  // namespace valdenne::app
