#pragma once
// The parser writes its byte-exact forms with the platform layer's JSON writer.

#include "wendlow/platform/json_writer.hpp"

namespace wendlow::parser {

using platform::CountingSink;
using platform::StringSink;
using platform::write_json_bool;
using platform::write_json_int;
using platform::write_json_optional_string;
using platform::write_json_string;
using platform::write_json_uint;

}  // namespace wendlow::parser
