#pragma once
// One HTTPS GET with libcurl under the updater's safe transport rules.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "wendlow/platform/error.hpp"

namespace wendlow::updater {

struct HttpLimits {
  std::uint64_t max_bytes = 0;
  std::chrono::seconds connect_time_limit{30};
  // The transfer fails when it averages less than low_speed_bytes_per_second over
  // low_speed_time ...
  long low_speed_bytes_per_second = 1;
  std::chrono::seconds low_speed_time{60};
  // ... or, when set, when the whole request takes longer than this.
  std::optional<std::chrono::milliseconds> total_time_limit;
  std::optional<std::filesystem::path> test_ca_file;
};

enum class HttpFailure { kOther, kTooSlow, kTotalTimeExceeded };

struct HttpAnswer {
  long status = 0;
  std::string status_text;  // "404 Not Found"
  std::string body;
};

// Whether the URL's scheme is https (case-insensitive).
bool is_https_url(std::string_view url);

// A URL the updater may fetch: no control characters or blanks anywhere (a NUL would make the
// fetched URL differ from the checked and logged one), and it parses as an absolute URL with the
// scheme https and a host. The error says why, showing the URL with its control bytes escaped.
Status check_update_url(std::string_view url);

// The text with bytes below 0x20, blanks and DEL written as "\xNN", for error texts and logs.
std::string printable_url(std::string_view url);

// Fails on transport errors (connection, TLS verification, time limits) and when the body would
// exceed `limits.max_bytes`; any HTTP status is an answer. `on_chunk` (may be empty) gets the size
// of each received chunk and the announced total (0 when unknown). `failure` (may be null) tells
// a time limit apart from other failures, so the caller can say which limit ended the request.
Result<HttpAnswer> https_get(std::string_view url, std::string_view accept,
                             const HttpLimits& limits,
                             const std::function<void(std::size_t, std::uint64_t)>& on_chunk,
                             HttpFailure* failure = nullptr);

// The status code and its reason phrase, e.g. "404 Not Found"; the server's own phrase for codes
// without a standard one, the bare code when it sent none.
std::string http_status_text(long status, std::string_view server_reason);

}  // namespace wendlow::updater
