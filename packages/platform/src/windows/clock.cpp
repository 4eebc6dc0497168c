#include "wendlow/platform/clock.hpp"

#include <windows.h>

namespace wendlow::platform {

std::int64_t unix_time_ms() {
  // FILETIME counts 100-nanosecond intervals since 1601-01-01 UTC.
  constexpr std::int64_t kUnixEpochIn100ns = 116444736000000000LL;
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  const auto ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  if (ticks < kUnixEpochIn100ns) return 0;
  return (ticks - kUnixEpochIn100ns) / 10000;
}

}  // namespace wendlow::platform
