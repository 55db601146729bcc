/*
 * Supplies the Linux name, path separator and path-list delimiter for pages.
 */
#include "bridge/platform_values.h"

namespace valdenne::bridge {

PlatformValues CurrentPlatformValues() { return {"linux", "/", ":"}; }

}  // namespace valdenne::bridge
