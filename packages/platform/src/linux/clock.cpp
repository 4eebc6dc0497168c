#include "wendlow/platform/clock.hpp"

#include <chrono>

namespace wendlow::platform {

std::int64_t unix_time_ms() {
  // system_clock is clock_gettime(CLOCK_REALTIME), counting from 1970-01-01 UTC.
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

}  // namespace wendlow::platform
