#pragma once
// Scrubbing of free text: fixed replace rules (bearer tokens, home paths, personal data, the values
// of settings, headers and command-line options that hold a secret) and drop matchers (a text that
// holds a credential is dropped whole). Every rule runs in time linear in the text.

#include <cstddef>
#include <cstdint>
#include <memory>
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

// The credentials that redaction removed from the texts of one unit, so that the same values are
// removed wherever they stand again in that unit: CLIs and services often echo a rejected
// credential bare, without the key or option that told redaction it was one. Values are learnt
// from the rules that recognise a credential by what stands around it (keys, headers, options,
// connection strings, the user part of a URL); a token of a known shape needs no learning.
//
// One set is made per parse of a unit and ends with it; it belongs to one thread at a time.
// Finding the values in a text is one pass per group of values, and the groups grow by doubling,
// so a unit with many learnt values stays linear in its text (times the logarithm of their number).
class UnitSecrets {
 public:
  UnitSecrets();
  ~UnitSecrets();
  UnitSecrets(UnitSecrets&&) noexcept;
  UnitSecrets& operator=(UnitSecrets&&) noexcept;
  UnitSecrets(const UnitSecrets&) = delete;
  UnitSecrets& operator=(const UnitSecrets&) = delete;

  // Remembers `value` when it cannot be an ordinary word: at least 8 characters, not a plain
  // number and free of the marker. Returns whether it was new.
  bool learn(std::string_view value);
  std::size_t size() const;
  bool empty() const { return size() == 0; }

  // Replaces every learnt value that stands in `text` by the marker; occurrences that overlap or
  // touch one another become one marker. Returns how many markers it wrote.
  std::uint32_t scrub(std::string& text) const;

  // Items: the texts of one fact are redacted together, and a value learnt from one of them goes
  // from all of them. A value learnt in a later item may stand in the texts of an earlier one,
  // which were redacted without knowing it; `earlier_items_missed_values` tells, from a copy of
  // every text that redaction was given with this set (`note_text`), and the caller then goes
  // over the unit again with everything the set knows from the start.
  void note_text(std::string_view text);
  void end_item();
  bool earlier_items_missed_values() const;
  // Starts items afresh for another pass over the unit; the values stay.
  void restart_items();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

RedactionResult redact_text(std::string_view text);

// The same, learning into `secrets` the values that it removes by context and removing every
// value that `secrets` holds (those learnt from this text included) wherever it stands. Each
// removal counts.
RedactionResult redact_text(std::string_view text, UnitSecrets& secrets);

// redact_text, then the result cut at a character boundary to at most `max_bytes` bytes; the count
// is that of the whole text. An absent text gives ("", 0).
RedactionResult redact_excerpt(std::optional<std::string_view> text, std::size_t max_bytes);
RedactionResult redact_excerpt(std::optional<std::string_view> text, std::size_t max_bytes,
                               UnitSecrets& secrets);

// Compiles the patterns now (on a few threads, once per process) rather than at the first text
// redacted, where every thread that redacts would wait for them.
void prepare_redaction();

// Makes a secret this process holds (the collector secret) known to redaction: from then on every
// text that contains it is dropped whole, like one holding a credential of a known shape, and each
// occurrence counts. Surrounding white space is ignored; a blank value is ignored. Values
// accumulate for the life of the process (a secret replaced by a new sign-in stays known), so this
// is the only state redaction keeps besides its patterns. Safe to call from any thread.
void add_known_secret(std::string_view secret);

}  // namespace wendlow::parser
