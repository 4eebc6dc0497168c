#pragma once
// The value rules of desktop-entry files, as far as an autostart entry needs them: the escapes of
// a string value and the quoting of one argument of an Exec line.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendlow::platform::desktop_entry {

// A string value with "\\", "\n", "\t" and "\r" escaped, so it stays on one line.
std::string escape_value(std::string_view text);
// The reverse of escape_value ("\s" is a blank too); none for a dangling or unknown escape.
std::optional<std::string> unescape_value(std::string_view value);

// One Exec argument, always in double quotes, with the characters that need it inside quotes
// ('"', '`', '$', '\\') behind a backslash and '%' doubled, then escaped as a string value.
std::string exec_argument(std::string_view argument);

// Splits an Exec value (as it stands in the file) into its arguments; none when it is malformed
// (an open quote, a bad escape, a field code or a reserved character outside quotes).
std::optional<std::vector<std::string>> parse_exec(std::string_view value);

// The value of `key` in the "[Desktop Entry]" group of a file's text, still escaped; none when
// the key is missing.
std::optional<std::string> find_value(std::string_view file, std::string_view key);

}  // namespace wendlow::platform::desktop_entry
