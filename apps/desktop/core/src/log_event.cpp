#include "wendlow/desktop/log_event.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "wendlow/desktop/log_pipeline.hpp"
#include "wendlow/platform/env.hpp"
#include "wendlow/platform/json_writer.hpp"
#include "wendlow/platform/utf8.hpp"

namespace wendlow::desktop {
namespace {

std::mutex& sink_mutex() {
  static std::mutex mu;
  return mu;
}

LogSink& current_sink() {
  static LogSink sink;
  return sink;
}

// Until the logging set-up installs its pipeline, events (the libraries' among them) go to
// standard error through the same filter the pipeline will use.
const LogFilter& stderr_filter() {
  static const LogFilter filter = LogFilter::from_env_value(platform::env_var(kLogFilterEnv));
  return filter;
}

void write_to_stderr(const LogEvent& event) {
  std::string line = format_log_line(event, unix_time_micros());
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// The shortest text that reads back as the same double; JSON has no NaN or infinity, so those are
// written as the strings a reader would show for them.
std::string double_text(double d) {
  if (std::isnan(d)) return "\"NaN\"";
  if (std::isinf(d)) return d > 0 ? "\"inf\"" : "\"-inf\"";
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string out(buf, ec == std::errc() ? end : buf);
  // A whole number still reads as a floating-point one.
  if (out.find_first_of(".eE") == std::string::npos) out += ".0";
  return out;
}

// A log line is JSON, so every text in it is valid UTF-8: an error text can carry the bytes of a
// file name or of a library message that are not, and those are repaired (U+FFFD) in the line.
template <typename Sink>
void write_text(Sink& sink, std::string_view text) {
  if (platform::is_valid_utf8(text)) {
    platform::write_json_string(sink, text);
  } else {
    platform::write_json_string(sink, platform::to_valid_utf8(text));
  }
}

template <typename Sink>
void write_value(Sink& sink, const LogValue& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          write_text(sink, v);
        } else if constexpr (std::is_same_v<T, bool>) {
          platform::write_json_bool(sink, v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          platform::write_json_int(sink, v);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          platform::write_json_uint(sink, v);
        } else {
          sink.append(std::string_view(double_text(v)));
        }
      },
      value.storage());
}

}  // namespace

std::string_view log_level_text(LogLevel level) {
  switch (level) {
    case LogLevel::kError:
      return "ERROR";
    case LogLevel::kWarn:
      return "WARN";
    case LogLevel::kInfo:
      return "INFO";
    case LogLevel::kDebug:
      return "DEBUG";
    case LogLevel::kTrace:
      return "TRACE";
  }
  return "INFO";
}

std::string LogValue::json() const {
  platform::StringSink sink;
  write_value(sink, *this);
  return std::move(sink.out);
}

std::string LogValue::display() const {
  if (const std::string* t = text()) return *t;
  return json();
}

std::int64_t unix_time_micros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string utc_log_timestamp(std::int64_t unix_micros) {
  using namespace std::chrono;
  const sys_time<microseconds> t{microseconds(unix_micros)};
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<microseconds> time{t - day};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%06lldZ", int(ymd.year()),
                unsigned(ymd.month()), unsigned(ymd.day()), int(time.hours().count()),
                int(time.minutes().count()), int(time.seconds().count()),
                static_cast<long long>(time.subseconds().count()));
  return buf;
}

std::string format_log_line(const LogEvent& event, std::int64_t unix_micros) {
  platform::StringSink sink;
  platform::JsonObjectWriter json(sink);
  json.begin_object()
      .field("timestamp", utc_log_timestamp(unix_micros))
      .field("level", log_level_text(event.level))
      .key("fields")
      .begin_object();
  if (event.message) {
    json.key("message").value_with([&](auto& s) { write_text(s, *event.message); });
  }
  for (const auto& [name, value] : event.fields) {
    json.key(name).value_with([&](auto& s) { write_value(s, value); });
  }
  json.end_object()
      .key("target")
      .value_with([&](auto& s) { write_text(s, event.target); })
      .end_object();
  return std::move(sink.out);
}

void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields) {
  LogEvent event{level, std::string(target), std::string(message), {}};
  event.fields.reserve(fields.size());
  for (const auto& field : fields) event.fields.emplace_back(field.name, field.value);
  // One event at a time, so lines never interleave and a sink is never swapped mid-call.
  std::lock_guard lock(sink_mutex());
  if (current_sink()) {
    current_sink()(event);
  } else if (stderr_filter().passes(event.target, event.level)) {
    write_to_stderr(event);
  }
}

void log_library_message(LogLevel level, std::string_view target, std::string_view message) {
  log_event(level, target.empty() ? std::string_view("glib") : target, message);
}

LogSink set_log_sink(LogSink sink) {
  std::lock_guard lock(sink_mutex());
  LogSink previous = std::move(current_sink());
  current_sink() = std::move(sink);
  return previous;
}

}  // namespace wendlow::desktop
