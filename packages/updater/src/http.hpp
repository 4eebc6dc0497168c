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
  std::chrono::seconds low_speed_time{60};
  std::optional<std::filesystem::path> test_ca_file;
};

struct HttpAnswer {
  long status = 0;
  std::string status_text;  // "404 Not Found"
  std::string body;
};

// Whether the URL's scheme is https (case-insensitive).
bool is_https_url(std::string_view url);

// Fails on transport errors (connection, TLS verification, time limits) and when the body would
// exceed `limits.max_bytes`; any HTTP status is an answer. `on_chunk` (may be empty) gets the size
// of each received chunk and the announced total (0 when unknown).
Result<HttpAnswer> https_get(std::string_view url, std::string_view accept,
                             const HttpLimits& limits,
                             const std::function<void(std::size_t, std::uint64_t)>& on_chunk);

// The status code and its reason phrase, e.g. "404 Not Found"; the server's own phrase for codes
// without a standard one, the bare code when it sent none.
std::string http_status_text(long status, std::string_view server_reason);

}  // namespace wendlow::updater
