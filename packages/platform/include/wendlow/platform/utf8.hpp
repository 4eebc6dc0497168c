#pragma once
// UTF-8 validation, shared by the platform layer and the parser's Unicode helpers above it.

#include <string_view>

namespace wendlow::platform {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, nothing truncated.
bool is_utf8(std::string_view text);

}  // namespace wendlow::platform
