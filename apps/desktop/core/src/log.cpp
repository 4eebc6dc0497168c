#include "wendlow/desktop/log.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "wendlow/platform/json_writer.hpp"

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

// "YYYY-MM-DDTHH:MM:SS.ffffffZ" in UTC.
std::string utc_timestamp(std::int64_t unix_micros) {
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

void write_to_stderr(const LogEvent& event) {
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  std::string line = format_log_line(event, now);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

std::string_view log_level_text(LogLevel level) {
  switch (level) {
    case LogLevel::kError: return "ERROR";
    case LogLevel::kWarn: return "WARN";
    case LogLevel::kInfo: return "INFO";
    case LogLevel::kDebug: return "DEBUG";
    case LogLevel::kTrace: return "TRACE";
  }
  return "INFO";
}

std::string format_log_line(const LogEvent& event, std::int64_t unix_micros) {
  platform::StringSink sink;
  sink.append(std::string_view("{\"timestamp\":"));
  platform::write_json_string(sink, utc_timestamp(unix_micros));
  sink.append(std::string_view(",\"level\":"));
  platform::write_json_string(sink, log_level_text(event.level));
  sink.append(std::string_view(",\"fields\":{\"message\":"));
  platform::write_json_string(sink, event.message);
  for (const auto& [name, value] : event.fields) {
    sink.append(',');
    platform::write_json_string(sink, name);
    sink.append(':');
    platform::write_json_string(sink, value);
  }
  sink.append(std::string_view("},\"target\":"));
  platform::write_json_string(sink, event.target);
  sink.append('}');
  return std::move(sink.out);
}

void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields) {
  LogEvent event{level, std::string(target), std::string(message), {}};
  for (const auto& field : fields) event.fields.emplace_back(field.name, field.value);
  // One event at a time, so lines never interleave and a sink is never swapped mid-call.
  std::lock_guard lock(sink_mutex());
  if (current_sink()) {
    current_sink()(event);
  } else {
    write_to_stderr(event);
  }
}

LogSink set_log_sink(LogSink sink) {
  std::lock_guard lock(sink_mutex());
  LogSink previous = std::move(current_sink());
  current_sink() = std::move(sink);
  return previous;
}

}  // namespace wendlow::desktop
