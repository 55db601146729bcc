#pragma once

#include "config/rgba_image.h"

namespace valdenne::config {

// The icon set on every window that has none of its own: 32 x 32 straight RGBA, 4096
// bytes in read-only data, fully transparent corners. Any thread.
RgbaImage DefaultWindowIcon();

}  // namespace valdenne::config
