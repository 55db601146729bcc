/*
 * Fills a buffer from the kernel's random source, or returns an error with the errno text.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "bridge/random.h"

namespace valdenne::bridge {

Result<void> FillFromSystemRandom(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // A call may deliver fewer bytes than asked, so each one continues after those already filled.
    const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Error{std::string("getrandom failed: ") + std::strerror(errno)};
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace valdenne::bridge
