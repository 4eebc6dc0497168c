#include "wendlow/platform/random.hpp"

#include <sys/random.h>

#include <cerrno>

#include "os_error.hpp"

namespace wendlow::platform {

Status fill_os_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return linux_os::errno_error(errno).context("getrandom");
    }
    filled += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace wendlow::platform
