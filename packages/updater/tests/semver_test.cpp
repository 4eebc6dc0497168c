#include "wendlow/updater/semver.hpp"

#include <gtest/gtest.h>

namespace wendlow::updater {
namespace {

TEST(ParseVersion, AcceptsTheStrictFormOnly) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"0.1.25", true},
      {"0.1.26-beta.1", true},
      {"1.0.0-rc.1+build.5", true},
      {"1.0.0+001", true},
      {"1.0.0-x-y.7z.092a", true},
      {"1.0.0-0A.is.legal", true},
      {"01.1.25", false},
      {"0.01.25", false},
      {"0.1", false},
      {"0.1.25.1", false},
      {"v0.1.25", false},
      {" 0.1.25", false},
      {"0.1.25-", false},
      {"0.1.25-rc..1", false},
      {"0.1.25-01", false},
      {"0.1.25+", false},
      {"0.1.25-rc_1", false},
      {"", false},
      {"99999999999999999999.0.0", false},
  };
  for (const auto& c : cases) {
    const auto v = parse_version(c.text);
    EXPECT_EQ(v.has_value(), c.valid) << c.text;
    if (v) {
      EXPECT_EQ(v->text(), c.text);
    }
  }
}

// The parts of a version as they are read, and texts that are not versions.
TEST(ParseVersion, SplitsTheParts) {
  struct Case {
    const char* text;
    std::optional<Version> want;
  };
  const Case cases[] = {
      {"0.1.25", Version{0, 1, 25, {}, {}}},
      {"0.1.26-beta.1", Version{0, 1, 26, {"beta", "1"}, {}}},
      {"1.2.3-rc.1+build.5", Version{1, 2, 3, {"rc", "1"}, {"build", "5"}}},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"01.2.3", std::nullopt},
      {"1.2.3-", std::nullopt},
      {"v1.2.3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_version(c.text), c.want) << c.text;
  }
}

TEST(CompareVersions, FollowsSemanticVersioningPrecedence) {
  struct Case {
    const char* lower;
    const char* higher;
  };
  const Case cases[] = {
      {"0.1.25", "0.1.26-beta.1"},  // a pre-release of a newer patch is offered
      {"0.1.25-rc.1", "0.1.25"},    // a pre-release of the running version is not
      {"0.1.25", "0.1.26"},
      {"0.1.25", "0.2.0"},
      {"0.9.99", "1.0.0"},
      {"0.1.9", "0.1.10"},  // numbers, not text
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta", "1.0.0-beta.2"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-beta.11", "1.0.0-rc.1"},
      {"1.0.0-rc.1", "1.0.0"},
      {"1.0.0", "1.0.0+build.1"},  // build metadata only breaks ties
      {"1.0.0+build.1", "1.0.0+build.2"},
      {"1.0.0-rc.1+zzz", "1.0.0"},
  };
  for (const auto& c : cases) {
    const auto a = parse_version(c.lower);
    const auto b = parse_version(c.higher);
    ASSERT_TRUE(a && b) << c.lower << " " << c.higher;
    EXPECT_EQ(compare_versions(*a, *b), std::strong_ordering::less) << c.lower << " < " << c.higher;
    EXPECT_EQ(compare_versions(*b, *a), std::strong_ordering::greater) << c.higher;
    EXPECT_EQ(compare_versions(*a, *a), std::strong_ordering::equal) << c.lower;
  }
}

}  // namespace
}  // namespace wendlow::updater
