#include "wendlow/parser/timestamp.hpp"

#include <array>
#include <cstddef>
#include <limits>

namespace wendlow::parser {

namespace {

// A signed decimal field: an optional single "+" or "-", then one or more ASCII digits and nothing
// else. Values beyond the int64 range give none.
std::optional<std::int64_t> read_field(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // The magnitude may reach 2^63 for the most negative value.
  constexpr std::uint64_t kMaxPositive = std::numeric_limits<std::int64_t>::max();
  const std::uint64_t limit = negative ? kMaxPositive + 1 : kMaxPositive;
  std::uint64_t magnitude = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<std::int64_t>(magnitude);
  if (magnitude == kMaxPositive + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(magnitude);
}

// A field read as above and within [lo, hi]; every negative value is out of range.
std::optional<std::int64_t> read_field_in(std::string_view text, std::int64_t lo, std::int64_t hi) {
  const auto value = read_field(text);
  if (!value || *value < 0 || *value < lo || *value > hi) return std::nullopt;
  return value;
}

// `text` split at every `sep`, only when that gives exactly N parts. No allocation.
template <std::size_t N>
std::optional<std::array<std::string_view, N>> split_exact(std::string_view text, char sep) {
  std::array<std::string_view, N> parts;
  for (std::size_t i = 0; i + 1 < N; ++i) {
    const auto at = text.find(sep);
    if (at == std::string_view::npos) return std::nullopt;
    parts[i] = text.substr(0, at);
    text.remove_prefix(at + 1);
  }
  if (text.find(sep) != std::string_view::npos) return std::nullopt;
  parts[N - 1] = text;
  return parts;
}

bool is_leap_year(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

std::int64_t month_length(std::int64_t year, std::int64_t month) {
  switch (month) {
    case 2:
      return is_leap_year(year) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    default:
      return 31;
  }
}

// Milliseconds of a fraction text: ASCII digits only, the first three count, the rest are cut off.
std::optional<std::int64_t> fraction_ms(std::string_view fraction) {
  std::int64_t ms = 0;
  std::int64_t scale = 100;
  for (const char c : fraction) {
    if (c < '0' || c > '9') return std::nullopt;
    ms += (c - '0') * scale;
    scale /= 10;
  }
  return ms;
}

}  // namespace

std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
  // Eras of 400 years starting on March 1st, so the leap day is the last day of a year.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;  // [0, 399]
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;  // [0, 146096]
  return era * 146097 + day_of_era - 719468;
}

std::optional<std::int64_t> parse_timestamp_ms(std::string_view text) {
  const auto split = text.find_first_of(" Tt");
  if (split == std::string_view::npos) return std::nullopt;
  const std::string_view date = text.substr(0, split);
  const std::string_view rest = text.substr(split + 1);
  if (rest.empty()) return std::nullopt;

  std::string_view clock;
  std::int64_t offset_seconds = 0;
  if (rest.back() == 'Z' || rest.back() == 'z') {
    clock = rest.substr(0, rest.size() - 1);
  } else {
    // Only the last sign can start the zone; an unusable zone is not retried at an earlier one.
    const auto sign_at = rest.find_last_of("+-");
    if (sign_at == std::string_view::npos) return std::nullopt;
    clock = rest.substr(0, sign_at);
    const auto zone = split_exact<2>(rest.substr(sign_at + 1), ':');
    if (!zone) return std::nullopt;
    const auto zone_hours = read_field_in((*zone)[0], 0, 23);
    const auto zone_minutes = read_field_in((*zone)[1], 0, 59);
    if (!zone_hours || !zone_minutes) return std::nullopt;
    offset_seconds = *zone_hours * 3600 + *zone_minutes * 60;
    if (rest[sign_at] == '-') offset_seconds = -offset_seconds;
  }

  const auto date_parts = split_exact<3>(date, '-');
  if (!date_parts) return std::nullopt;
  const auto year = read_field_in((*date_parts)[0], 0, 9999);
  const auto month = read_field_in((*date_parts)[1], 1, 12);
  if (!year || !month) return std::nullopt;
  const auto day = read_field_in((*date_parts)[2], 1, month_length(*year, *month));
  if (!day) return std::nullopt;

  const auto clock_parts = split_exact<3>(clock, ':');
  if (!clock_parts) return std::nullopt;
  const auto hours = read_field_in((*clock_parts)[0], 0, 23);
  const auto minutes = read_field_in((*clock_parts)[1], 0, 59);
  if (!hours || !minutes) return std::nullopt;
  const std::string_view seconds_text = (*clock_parts)[2];
  const auto dot = seconds_text.find('.');
  const auto seconds = read_field_in(seconds_text.substr(0, dot), 0, 60);
  if (!seconds) return std::nullopt;
  // A leap second exists only as the last second of a day.
  if (*seconds == 60 && (*hours != 23 || *minutes != 59)) return std::nullopt;
  const auto ms = fraction_ms(dot == std::string_view::npos ? std::string_view()
                                                            : seconds_text.substr(dot + 1));
  if (!ms) return std::nullopt;

  const std::int64_t seconds_of_day = *hours * 3600 + *minutes * 60 + *seconds;
  return (days_from_civil(*year, *month, *day) * 86400 + seconds_of_day) * 1000 + *ms -
         offset_seconds * 1000;
}

}  // namespace wendlow::parser
