#pragma once

#include "app/platform.h"

namespace valdenne::app {

// The whole life of the shell on the main thread: bridge key and transport script,
// ShellSettings on the context-creation thread, assembly, the event loop, and the exit
// code (0 once the last window has closed). A failed start never returns: it writes its
// fatal message to stderr and fails fast.
int RunShell(Platform& platform);

}  // namespace valdenne::app
