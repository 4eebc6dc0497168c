#include "wendlow/parser/timestamp.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace wendlow::parser {
namespace {

constexpr std::int64_t kYear2017 = 1483228800000;  // 2017-01-01T00:00:00Z
constexpr std::int64_t kYear0 = -62167219200000;   // 0000-01-01T00:00:00Z

struct Case {
  std::string_view text;
  std::optional<std::int64_t> want;
};

void expect_cases(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    EXPECT_EQ(parse_timestamp_ms(c->text), c->want) << "text: " << c->text;
  }
}

TEST(ParseTimestampMs, AcceptedForms) {
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01t00:00:00z", 0},
      {"1970-01-01 00:00:00Z", 0},
      {"1970-01-01T05:30:00+05:30", 0},
      {"1969-12-31T19:00:00-05:00", 0},
      {"1970-01-01T00:00:00-00:00", 0},
      {"1969-12-31T23:59:59.999Z", -1},
      {"1970-01-01T00:00:01.5Z", 1500},
      {"2024-01-01T10:00:00+05:00", 1704085200000},
      {"2024-02-29T00:00:00Z", 1709164800000},
      {"2000-02-29T00:00:00Z", 951782400000},
      {"0000-01-01T00:00:00Z", kYear0},
      {"0000-01-01T00:00:00+23:59", kYear0 - (23 * 3600 + 59 * 60) * 1000},
      {"9999-12-31T23:59:59.999Z", 253402300799999},
      // Field widths are free, and every field may carry a single sign.
      {"2024-1-5T7:3:9Z", 1704438189000},
      {"2024-01-01T10:00:00+005:00", 1704085200000},
      {"+2024-+01-+05T+07:+03:+09Z", 1704438189000},
      {"0000000000000000000000000000002024-01-05T07:03:09Z", 1704438189000},
      {"1970-01-01T-0:-0:-0Z", 0},
  };
  expect_cases(std::begin(cases), std::end(cases));
}

TEST(ParseTimestampMs, FractionsAreTruncatedToMilliseconds) {
  const Case cases[] = {
      {"1970-01-01T00:00:00.5Z", 500},
      {"1970-01-01T00:00:00.12Z", 120},
      {"1970-01-01T00:00:00.123Z", 123},
      {"1970-01-01T00:00:00.123456789Z", 123},
      {"1970-01-01T00:00:00.9999999999999999999999Z", 999},
      {"1970-01-01T00:00:00.Z", 0},
      {"1970-01-01T00:00:00.12aZ", std::nullopt},
      {"1970-01-01T00:00:00.+5Z", std::nullopt},
      {"1970-01-01T00:00:00.1.2Z", std::nullopt},
      {"1970-01-01T00:00:.5Z", std::nullopt},  // no whole seconds
  };
  expect_cases(std::begin(cases), std::end(cases));
}

TEST(ParseTimestampMs, LeapSecondOnlyAtTheLastMinuteOfADay) {
  const Case cases[] = {
      {"2016-12-31T23:59:60Z", kYear2017},
      {"2017-01-01T00:00:00Z", kYear2017},
      {"2016-12-31T23:59:60.250Z", kYear2017 + 250},
      {"2016-12-31T23:58:60Z", std::nullopt},
      {"2016-12-31T22:59:60Z", std::nullopt},
      {"2016-12-31T23:59:61Z", std::nullopt},
  };
  expect_cases(std::begin(cases), std::end(cases));
}

TEST(ParseTimestampMs, FieldsOutOfRangeFail) {
  const Case cases[] = {
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"1900-02-29T00:00:00Z", std::nullopt},
      {"2024-04-31T00:00:00Z", std::nullopt},
      {"2024-00-10T00:00:00Z", std::nullopt},
      {"2024-13-10T00:00:00Z", std::nullopt},
      {"2024-01-00T00:00:00Z", std::nullopt},
      {"2024-01-32T00:00:00Z", std::nullopt},
      {"10000-01-01T00:00:00Z", std::nullopt},
      {"2024-01-01T24:00:00Z", std::nullopt},
      {"2024-01-01T00:60:00Z", std::nullopt},
      {"2024-01-01T00:00:-1Z", std::nullopt},
      {"2024-01-01T10:00:00+24:00", std::nullopt},
      {"2024-01-01T10:00:00+00:60", std::nullopt},
      // Beyond the int64 range: must fail, not wrap (2^64 would wrap to 0, 2^64 + 5 to 5).
      {"1970-01-01T00:00:18446744073709551616Z", std::nullopt},
      {"1970-01-01T00:00:18446744073709551621Z", std::nullopt},
      {"1970-01-01T00:00:9223372036854775808Z", std::nullopt},
      {"1970-01-01T00:00:-9223372036854775808Z", std::nullopt},
      {"1970-01-01T00:00:00+18446744073709551616:00", std::nullopt},
  };
  expect_cases(std::begin(cases), std::end(cases));
}

TEST(ParseTimestampMs, MalformedTextsFail) {
  const Case cases[] = {
      {"", std::nullopt},
      {"2024-01-01", std::nullopt},
      {"2024-01-01T", std::nullopt},
      {"2024-01-01T10:00:00", std::nullopt},       // no zone
      {"2024-01-01T10:00:00+0530", std::nullopt},  // zone without a colon
      {"2024-01-01T10:00:00+05:30:00", std::nullopt},
      {"2024-01-01T10:00:00+01:00-", std::nullopt},  // no earlier sign is tried
      {"1970-01-01T00:00:00+-0:-0", std::nullopt},   // the zone starts at the last sign
      {"2024-01-01T10:00Z", std::nullopt},           // seconds left out
      {"2024-01-01T10:00:00:00Z", std::nullopt},
      {"2024-01-01T10:00:00+01:00Z", std::nullopt},
      {" 2024-01-01T10:00:00Z", std::nullopt},
      {"2024-01-01T10:00:00Z ", std::nullopt},
      {"2024-01-01T 10:00:00Z", std::nullopt},
      {"2024-01T10:00:00Z", std::nullopt},
      {"2024-01-01-01T10:00:00Z", std::nullopt},
      {"2024-01-01T10::00Z", std::nullopt},  // empty field
      {"2024-01-01T10:+:00Z", std::nullopt},  // lone sign
      {"2024-01-01T10:++1:00Z", std::nullopt},
      {"2024-01-01T1O:00:00Z", std::nullopt},
      {"2024-01-01T10:00:00+1 :00", std::nullopt},
      {"2024-01-01T\xd9\xa1:00:00Z", std::nullopt},  // a non-ASCII digit
  };
  expect_cases(std::begin(cases), std::end(cases));
}

TEST(DaysFromCivil, KnownDates) {
  struct DayCase {
    std::int64_t year, month, day, want;
  };
  const DayCase cases[] = {
      {1970, 1, 1, 0},        {1969, 12, 31, -1},     {2000, 3, 1, 11017},
      {2024, 2, 29, 19782},   {0, 1, 1, -719528},     {-1, 12, 31, -719529},
      {9999, 12, 31, 2932896},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(days_from_civil(c.year, c.month, c.day), c.want)
        << c.year << "-" << c.month << "-" << c.day;
  }
}

TEST(DaysFromCivil, ConsecutiveDaysFromYear0ToYear9999) {
  const auto month_length = [](std::int64_t y, std::int64_t m) -> std::int64_t {
    if (m == 2) return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0 ? 29 : 28;
    return m == 4 || m == 6 || m == 9 || m == 11 ? 30 : 31;
  };
  std::int64_t expected = days_from_civil(0, 1, 1);
  for (std::int64_t y = 0; y <= 9999; ++y) {
    for (std::int64_t m = 1; m <= 12; ++m) {
      for (std::int64_t d = 1; d <= month_length(y, m); ++d) {
        ASSERT_EQ(days_from_civil(y, m, d), expected) << y << "-" << m << "-" << d;
        ++expected;
      }
    }
  }
  EXPECT_EQ(expected - 1, 2932896);
}

}  // namespace
}  // namespace wendlow::parser
