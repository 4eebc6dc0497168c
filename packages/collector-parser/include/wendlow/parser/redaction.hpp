#pragma once
// Scrubbing of free text: fixed replace rules (bearer tokens, home paths) and drop matchers (a text
// that holds a credential or personal data is dropped whole). Every rule runs in time linear in
// the text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wendlow::parser {

struct RedactionResult {
  std::string text;
  std::int64_t count = 0;  // redactions applied
};

RedactionResult redact_text(std::string_view text);

// redact_text, then the result cut at a character boundary to at most `max_bytes` bytes; the count
// is that of the whole text. An absent text gives ("", 0).
RedactionResult redact_excerpt(std::optional<std::string_view> text, std::size_t max_bytes);

}  // namespace wendlow::parser
