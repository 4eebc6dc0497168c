#pragma once
// Random bytes from the operating system (getrandom on Linux, ProcessPrng on Windows).

#include <cstdint>
#include <functional>
#include <span>

#include "wendlow/platform/error.hpp"

namespace wendlow::platform {

// Fills `out` completely with random bytes, or fails without a usable result.
Status fill_os_random(std::span<std::uint8_t> out);

// A replaceable random source (tests hand in fixed bytes); `fill_os_random` is the real one.
using RandomSource = std::function<Status(std::span<std::uint8_t>)>;

}  // namespace wendlow::platform
