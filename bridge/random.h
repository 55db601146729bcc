#pragma once

// The operating system's random source (one implementation per platform).

#include <cstdint>
#include <span>

#include "base/result.h"

namespace valdenne::bridge {

Result<void> FillFromSystemRandom(std::span<std::uint8_t> out);

}  // namespace valdenne::bridge
