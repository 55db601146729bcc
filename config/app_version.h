#pragma once

// The product version, in Semantic Versioning 2.0.0 form.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace valdenne::config {

struct AppVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string preRelease;  // after "-"; empty when absent or written empty
  std::string build;       // after "+"; empty when absent or written empty

  friend bool operator==(const AppVersion&, const AppVersion&) = default;
};

// "MAJOR.MINOR.PATCH[-PRE-RELEASE][+BUILD]". The three numbers are decimal, fit in 64 bits
// and have no leading zero ("0" itself is fine). Pre-release and build parts may be
// empty; otherwise they hold only ASCII letters, digits, "-" and ".". Nothing else may
// follow the patch number, and nothing may surround the text (no "v", no spaces).
Result<AppVersion> ParseAppVersion(std::string_view text);

}  // namespace valdenne::config
