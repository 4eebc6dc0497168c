#pragma once
// Scrubbing of free text: fixed replace rules (bearer tokens, home paths, personal data, the values
// of settings, headers and command-line options that hold a secret) and drop matchers (a text that
// holds a credential is dropped whole). Every rule runs in time linear in the text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wendlow::parser {

// What every replace rule writes in place of what it removed.
inline constexpr std::string_view kRedactionMarker = "[REDACTED]";

struct RedactionResult {
  std::string text;
  std::int64_t count = 0;  // redactions applied
};

RedactionResult redact_text(std::string_view text);

// redact_text, then the result cut at a character boundary to at most `max_bytes` bytes; the count
// is that of the whole text. An absent text gives ("", 0).
RedactionResult redact_excerpt(std::optional<std::string_view> text, std::size_t max_bytes);

// Makes a secret this process holds (the collector secret) known to redaction: from then on every
// text that contains it is dropped whole, like one holding a credential of a known shape, and each
// occurrence counts. Surrounding white space is ignored; a blank value is ignored. Values
// accumulate for the life of the process (a secret replaced by a new sign-in stays known), so this
// is the only state redaction keeps besides its patterns. Safe to call from any thread.
void add_known_secret(std::string_view secret);

}  // namespace wendlow::parser
