#pragma once
// The wall clock in Unix epoch milliseconds.

#include <cstdint>
#include <functional>

namespace wendlow::platform {

// The system's precise wall-clock time in whole milliseconds since 1970-01-01 UTC (truncated);
// a clock set before 1970 gives 0.
std::int64_t unix_time_ms();

// A replaceable clock (tests hand in a fixed time); `unix_time_ms` is the real one.
using UnixClock = std::function<std::int64_t()>;

}  // namespace wendlow::platform
