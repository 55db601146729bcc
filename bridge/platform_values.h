#pragma once

// Values of the platform the program runs on that pages receive through the bridge
// scripts (operating-system name, path separator, path-list delimiter).

#include <string_view>

namespace valdenne::bridge {

struct PlatformValues {
  std::string_view osName;
  std::string_view pathSeparator;
  std::string_view pathDelimiter;
};

PlatformValues CurrentPlatformValues();

}  // namespace valdenne::bridge
