#include <filesystem>

#include "base/private_folder.h"

namespace valdenne::base {

// The profile lives under the user's own application-data folder, whose access list the
// new folders inherit.
std::error_code CreatePrivateFolders(const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(std::u8string(folder.begin(), folder.end()), error);
  return error;
}

}  // namespace valdenne::base
