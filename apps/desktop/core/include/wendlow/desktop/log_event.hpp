#pragma once
// Structured log events of the desktop program: a level, a target (the emitting module's path), a
// message and named typed fields. Each event goes to the process-wide sink; by default that is
// standard error, one compact JSON line per event:
//   {"timestamp":"2025-03-04T05:06:07.123456Z","level":"INFO","fields":{"message":"connected",
//    "org_id":"org_1"},"target":"wendlow::desktop::connector"}
// The logging set-up (log_pipeline.hpp) replaces that destination with the filtered file pipeline;
// tests install a capture with set_log_sink.
//
// Field values are typed: texts are written as JSON strings, integers and floating-point numbers
// as JSON numbers, booleans as JSON booleans:
//   log_event(LogLevel::kWarn, "wendlow::desktop::tray", "failed", {{"error", text},
//             {"enabled", true}, {"advanced", count}});

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace wendlow::desktop {

// From the most severe to the least.
enum class LogLevel { kError, kWarn, kInfo, kDebug, kTrace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view log_level_text(LogLevel level);

// One field value: a text, a boolean, a signed or unsigned integer, or a double.
class LogValue {
 public:
  using Storage = std::variant<std::string, bool, std::int64_t, std::uint64_t, double>;

  LogValue() = default;
  LogValue(std::string_view text) : value_(std::string(text)) {}  // NOLINT
  LogValue(const char* text) : value_(std::string(text)) {}       // NOLINT
  LogValue(const std::string& text) : value_(text) {}             // NOLINT
  LogValue(std::string&& text) : value_(std::move(text)) {}       // NOLINT
  LogValue(bool value) : value_(value) {}                         // NOLINT
  template <std::signed_integral T>
  requires(!std::same_as<T, char>) LogValue(T value)
      : value_(static_cast<std::int64_t>(value)) {}  // NOLINT
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) LogValue(T value)
      : value_(static_cast<std::uint64_t>(value)) {}  // NOLINT
  LogValue(double value) : value_(value) {}           // NOLINT

  const Storage& storage() const { return value_; }
  // The text, or none for a value of another type.
  const std::string* text() const { return std::get_if<std::string>(&value_); }
  // The value as the JSON token it is written as (a string in quotes, a number, true or false).
  std::string json() const;
  // The value as text: a text unchanged, anything else as its JSON token.
  std::string display() const;

  bool operator==(const LogValue&) const = default;

 private:
  Storage value_;
};

struct LogField {
  std::string_view name;
  LogValue value;
};

struct LogEvent {
  LogLevel level = LogLevel::kInfo;
  std::string target;
  std::optional<std::string> message;  // always set by log_event; first among the fields
  std::vector<std::pair<std::string, LogValue>> fields;  // in the order given, after the message
};

using LogSink = std::function<void(const LogEvent&)>;

// Sends one event to the current sink, on the calling thread.
void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields = {});

// A log message of a library (for instance GLib's, under its log domain) into the same pipeline:
// `target` is the library's own name for the source, used unchanged; an empty one becomes
// "glib". No further fields.
void log_library_message(LogLevel level, std::string_view target, std::string_view message);

// Installs `sink` for every later event and returns the one it replaces; an empty sink restores
// the standard-error lines. Events are handed to the sink one at a time.
LogSink set_log_sink(LogSink sink);

// The JSON line of an event (without the line feed), stamped with `unix_micros`.
std::string format_log_line(const LogEvent& event, std::int64_t unix_micros);

// "YYYY-MM-DDTHH:MM:SS.ffffffZ" in UTC.
std::string utc_log_timestamp(std::int64_t unix_micros);

// The wall clock in microseconds since 1970-01-01 UTC; tests hand in a fake one.
using MicrosClock = std::function<std::int64_t()>;
std::int64_t unix_time_micros();

}  // namespace wendlow::desktop
