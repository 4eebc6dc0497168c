#pragma once
// The text form of the connection record: the strict reader and the byte-exact writer.

#include <string>
#include <string_view>

#include "wendlow/embedder/connection.hpp"
#include "wendlow/platform/error.hpp"

namespace wendlow::embedder {

// Reads the record from JSON text: an object with the fields `org_id`, `collector_id`,
// `convex_url`, `expires_at` (required) and `ingest_url` (empty when missing), other keys skipped
// but parsed; or an array of exactly the five values in field order. Surrounding JSON white
// space is allowed, anything else around the value is not. The error's text ends with
// " at line {L} column {C}": the 1-based line and byte column where the reader stopped.
Result<Connection> parse_connection_json(std::string_view text);

// The record as written: "{", one member per line indented by two spaces ("key": value), commas
// between members, "}" on its own line, no final line break. Fails when a text is not valid UTF-8
// (it could not be read back).
Result<std::string> write_connection_json(const Connection& connection);

}  // namespace wendlow::embedder
