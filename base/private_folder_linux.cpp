/*
 * Creates a folder path one prefix at a time, since mkdir makes only the last component.
 */
#include <sys/stat.h>

#include <cerrno>

#include "base/private_folder.h"

namespace valdenne::base {

std::error_code CreatePrivateFolders(const std::string& folder) {
  // Each prefix that ends before a separator, then the folder itself.
  for (std::size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
    // "/a/b" gives "/a", then "/a/b"; a doubled or trailing slash gives a prefix ending in '/',
    // which is skipped.
    const std::string prefix = folder.substr(0, at);
    if (!prefix.empty() && prefix.back() != '/' && ::mkdir(prefix.c_str(), 0700) != 0) {
      const int failure = errno;
      struct stat existing {};
      if (failure != EEXIST) return {failure, std::generic_category()};
      // EEXIST also covers plain files; stat follows links, so a link to a folder passes.
      if (::stat(prefix.c_str(), &existing) != 0) return {errno, std::generic_category()};
      if (!S_ISDIR(existing.st_mode)) return {ENOTDIR, std::generic_category()};
    }
    if (at == std::string::npos) return {};
  }
}

}  // namespace valdenne::base
