#pragma once
// SHA-256 (FIPS 180-4) of a byte string, written as 64 lower-case hex digits.

#include <string>
#include <string_view>

namespace wendlow::parser {

// The lower-case hex digest of `bytes`, without any prefix.
std::string sha256_hex(std::string_view bytes);

}  // namespace wendlow::parser
