#pragma once
// Reading the browser's callback request: the request target as a URL on 127.0.0.1, its
// form-encoded query, the `state` check and the `expires_at` number. Pure; no I/O.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "wendlow/platform/error.hpp"

namespace wendlow::embedder {

struct CallbackUrl {
  std::string path;                  // normalised: dot segments resolved, "\" read as "/"
  std::optional<std::string> query;  // the raw text after "?" (before any "#"); none without "?"
};

// Parses "http://127.0.0.1" followed by the request target as received, the way a browser's URL
// parser would: the target may still change the authority (":port", "@host"), so a bad port or
// host fails with the parser's message ("invalid port number", "empty host", "invalid domain
// character", "invalid IPv4 address", "unsupported IPv6 host").
Result<CallbackUrl> parse_callback_target(std::string_view target);

// application/x-www-form-urlencoded pairs: "&"-separated, "+" is a blank, percent escapes decoded
// (a malformed escape stays as written), invalid UTF-8 replaced by U+FFFD. When a key repeats the
// last value counts.
std::map<std::string, std::string> decode_form_query(std::string_view query);

// Compares the whole of both texts, without stopping at the first difference, once the lengths
// agree.
bool same_state(std::string_view given, std::string_view expected);

// An optional "+" or "-", one or more ASCII digits and nothing else, within the signed 64-bit
// range; leading zeros allowed.
std::optional<std::int64_t> parse_expires_at(std::string_view text);

// `text` with every invalid UTF-8 sequence replaced by U+FFFD (one per maximal ill-formed part).
std::string utf8_lossy(std::string_view text);

}  // namespace wendlow::embedder
