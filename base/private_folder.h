#pragma once

// A folder for the user's data alone: where the system keeps access by mode, each folder
// this makes is its owner's only from its first moment, so no other account ever had a
// way into it.

#include <string>
#include <system_error>

namespace valdenne::base {

// Creates `folder` and every missing parent; an existing one is left as it is. The error
// is the system's, for the first folder that couldn't be made.
std::error_code CreatePrivateFolders(const std::string& folder);

}  // namespace valdenne::base
