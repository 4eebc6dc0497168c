#pragma once
// Structured log events of the desktop shell: a level, a target (the emitting module's path), a
// message and named text fields. By default every event goes to standard error as one compact
// JSON line:
//   {"timestamp":"2025-03-04T05:06:07.123456Z","level":"INFO","fields":{"message":"connected",
//    "org_id":"org_1"},"target":"wendlow_desktop_lib::connector"}
// A process-wide sink replaces that destination (the log file pipeline, or a test's capture).

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wendlow::desktop {

enum class LogLevel { kError, kWarn, kInfo, kDebug, kTrace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view log_level_text(LogLevel level);

struct LogField {
  std::string_view name;
  std::string_view value;
};

struct LogEvent {
  LogLevel level = LogLevel::kInfo;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;  // in the order given
};

using LogSink = std::function<void(const LogEvent&)>;

void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields = {});

// Installs `sink` for every later event and returns the one it replaces; an empty sink restores
// the standard-error lines.
LogSink set_log_sink(LogSink sink);

// The JSON line of an event (without the line feed), stamped with `unix_micros`.
std::string format_log_line(const LogEvent& event, std::int64_t unix_micros);

}  // namespace wendlow::desktop
