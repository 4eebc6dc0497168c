#pragma once
// The Windows test installer's bytes end in the marker's UTF-8 path, its length as four
// little-endian bytes and this text, where the program finds the marker (the loader ignores what
// follows the image).

#include <string_view>

namespace wendlow::updater::testing {

inline constexpr std::string_view kMarkerTrailer = "wendlow-test-installer-marker";

}  // namespace wendlow::updater::testing
