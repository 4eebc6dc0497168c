#include <gtest/gtest.h>

#include <array>
#include <chrono>

#include "wendlow/platform/clock.hpp"
#include "wendlow/platform/random.hpp"

namespace wendlow::platform {
namespace {

TEST(FillOsRandom, FillsTheWholeBuffer) {
  // Two draws of 16 bytes agree, or one stays all zero, with probability 2^-128.
  std::array<std::uint8_t, 16> a{}, b{};
  ASSERT_TRUE(fill_os_random(a));
  ASSERT_TRUE(fill_os_random(b));
  EXPECT_NE(a, b);
  EXPECT_NE(a, (std::array<std::uint8_t, 16>{}));
  EXPECT_TRUE(fill_os_random(std::span<std::uint8_t>()));
}

TEST(UnixTimeMs, IsTheSystemClockInWholeMilliseconds) {
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const std::int64_t now = unix_time_ms();
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace wendlow::platform
