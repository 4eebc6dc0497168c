#pragma once
// The parser uses the platform layer's UTF-8 helpers.

#include "wendlow/platform/utf8.hpp"

namespace wendlow::parser {

using platform::cut_at_char_boundary;
using platform::is_valid_utf8;
using platform::is_white_space;
using platform::next_code_point;
using platform::to_valid_utf8;
using platform::trim_white_space;

}  // namespace wendlow::parser
