#pragma once
// UTF-8 helpers shared by every package: strict validation, code-point decoding, repair, the
// Unicode White_Space property, trimming and cutting at a character boundary.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace wendlow::platform {

// Well-formed UTF-8: no overlong forms, no surrogates (U+D800..U+DFFF), nothing above U+10FFFF,
// nothing truncated.
bool is_utf8(std::string_view text);

// Appends the UTF-8 encoding of `cp` (a Unicode scalar value) to `out`.
void append_utf8(std::string& out, char32_t cp);

// The same test as is_utf8, under the name the packages above use.
bool is_valid_utf8(std::string_view text);

// Decodes the code point that starts at `pos` and advances `pos` past it. The text must be valid
// UTF-8 (the decoder does not re-check); a sequence cut off by the end of the text gives U+FFFD
// and moves `pos` to the end; at the end of the text it returns 0 and leaves `pos`.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// `text` with every malformed UTF-8 sequence (each maximal invalid subpart) replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// The Unicode White_Space property (25 code points).
bool is_white_space(char32_t c);

// `text` without leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view text);

// The longest prefix of `text` of at most `max_bytes` bytes that ends on a character boundary.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes);

// A path as UTF-8 text, and back: the bytes themselves on Linux, converted from and to the wide
// form on Windows. Paths in facts, logs and the cursor database are always this text. Empty when
// there is no such form (a Windows name with an unpaired surrogate, text that is not UTF-8).
std::string path_to_utf8(const std::filesystem::path& path);
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace wendlow::platform
