#pragma once
// Semantic Versioning 2.0.0: parsing of the strict text form and precedence.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendlow::updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers, empty: a release
  std::vector<std::string> build;        // build metadata identifiers

  // The normal text form, e.g. "0.1.26-beta.1+build.5".
  std::string text() const;

  bool operator==(const Version&) const = default;
};

// The strict form MAJOR.MINOR.PATCH[-PRE][+BUILD]: no leading zeros in numbers or numeric
// pre-release identifiers, no empty identifiers, no leading "v" or blanks. None otherwise.
std::optional<Version> parse_version(std::string_view text);

// Precedence: major, minor and patch as numbers; then the pre-release (a version without one
// ranks above the same version with one; identifiers compared left to right, numeric ones as
// numbers and below alphanumeric ones, which compare in ASCII order; a shorter list that is a
// prefix ranks lower); then, as the last tie-break, the build metadata by the same rules, a
// version without build metadata ranking lowest.
std::strong_ordering compare_versions(const Version& a, const Version& b);

}  // namespace wendlow::updater
