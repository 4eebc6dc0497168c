#include "fact_key_filter.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wendlow::sync {
namespace {

// Identities as the emitters make them: long shared prefixes, differing in a few bytes, some in
// the last one, of every length around a word's.
std::string identity(int session, int n) {
  return "claude:" + std::to_string(session) + "-5f0c-4b7e-9a3d-" + std::string(n % 13, 'x') +
         ":toolu_01" + std::to_string(n);
}

// Never "no" for a key it was given, and, at the load it is sized for, a false "maybe" for far
// fewer than one key in a thousand.
TEST(FactKeyFilter, NoFalseNoAndFewFalseMaybe) {
  FactKeyFilter filter;
  constexpr int kKeys = 300000;
  for (int i = 0; i < kKeys; ++i) filter.add("tool_events", identity(i % 97, i));
  for (int i = 0; i < kKeys; ++i) {
    ASSERT_TRUE(filter.may_contain("tool_events", identity(i % 97, i))) << i;
  }
  int false_maybe = 0;
  for (int i = 0; i < kKeys; ++i) {
    if (filter.may_contain("tool_events", identity(i % 97, i + kKeys))) ++false_maybe;
    if (filter.may_contain("messages", identity(i % 97, i))) ++false_maybe;
  }
  EXPECT_LT(false_maybe, 2 * kKeys / 1000);
  // The category and the identity are not one run of bytes: moving a byte across does not match.
  FactKeyFilter split;
  split.add("messages", "x");
  EXPECT_TRUE(split.may_contain("messages", "x"));
  EXPECT_FALSE(split.may_contain("messagesx", ""));
  EXPECT_FALSE(split.may_contain("", ""));
}

}  // namespace
}  // namespace wendlow::sync
