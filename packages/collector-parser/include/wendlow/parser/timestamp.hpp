#pragma once
// RFC 3339 date-time texts to Unix epoch milliseconds.

#include <cstdint>
#include <optional>
#include <string_view>

namespace wendlow::parser {

// Epoch milliseconds of an RFC 3339 date-time (lenient separators and field widths, zone and
// seconds required); none when the text does not have that form or a field is out of range.
std::optional<std::int64_t> parse_timestamp_ms(std::string_view text);

// Days from 1970-01-01 to the given proleptic Gregorian date (negative before it).
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);

}  // namespace wendlow::parser
