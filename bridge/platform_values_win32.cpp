/*
 * Supplies the Windows values for pages; the separator is one backslash.
 */
#include "bridge/platform_values.h"

namespace valdenne::bridge {

PlatformValues CurrentPlatformValues() { return {"windows", "\\", ";"}; }

}  // namespace valdenne::bridge
