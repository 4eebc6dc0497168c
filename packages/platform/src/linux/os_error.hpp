#pragma once
// The text of an errno value, as the cause of a platform error.

#include <string.h>

#include <string>

#include "wendlow/platform/error.hpp"

namespace wendlow::platform::linux_os {

inline std::string errno_text(int err) {
  char buf[256];
  return strerror_r(err, buf, sizeof buf);  // the GNU form returns the text
}

inline Error errno_error(int err) { return Error(errno_text(err)); }

}  // namespace wendlow::platform::linux_os
