#include "wendlow/desktop/log_pipeline.hpp"

#include <chrono>
#include <system_error>

#include "wendlow/desktop/app_data.hpp"
#include "wendlow/platform/env.hpp"
#include "wendlow/platform/files.hpp"
#include "wendlow/platform/utf8.hpp"

namespace wendlow::desktop {
namespace {

constexpr std::int64_t kMicrosPerDay = 86'400'000'000;

std::int64_t utc_day(std::int64_t unix_micros) {
  // Floor division, so a time before 1970 still falls on its own day.
  return unix_micros >= 0 ? unix_micros / kMicrosPerDay
                          : -((-unix_micros + kMicrosPerDay - 1) / kMicrosPerDay);
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The least severe level a level name lets through, as int; -1 for "off"; none for no level name.
std::optional<int> parse_level(std::string_view name) {
  std::string lower;
  for (char c : name) lower.push_back(ascii_lower(c));
  if (lower == "off") return -1;
  if (lower == "error") return static_cast<int>(LogLevel::kError);
  if (lower == "warn") return static_cast<int>(LogLevel::kWarn);
  if (lower == "info") return static_cast<int>(LogLevel::kInfo);
  if (lower == "debug") return static_cast<int>(LogLevel::kDebug);
  if (lower == "trace") return static_cast<int>(LogLevel::kTrace);
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

void write_stderr_line(std::string_view line) {
  std::string out(line);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);
}

// The process-wide receiver is installed once; a second installation is refused.
bool install_process_wide(LogSink sink) {
  static std::mutex mu;
  static bool installed = false;
  std::lock_guard lock(mu);
  if (installed) return false;
  installed = true;
  set_log_sink(std::move(sink));
  return true;
}

}  // namespace

// ---- filter ----

std::optional<LogFilter> LogFilter::parse(std::string_view value) {
  LogFilter filter;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    const std::string_view piece = trim(value.substr(start, comma - start));
    start = comma + 1;
    if (piece.empty()) continue;
    Directive d;
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      auto level = parse_level(piece);
      if (!level) return std::nullopt;
      d.max_level = *level;
    } else {
      const std::string_view prefix = trim(piece.substr(0, eq));
      auto level = parse_level(trim(piece.substr(eq + 1)));
      if (prefix.empty() || !level) return std::nullopt;
      d.prefix = std::string(prefix);
      d.max_level = *level;
    }
    filter.directives_.push_back(std::move(d));
  }
  return filter;
}

LogFilter LogFilter::info() {
  LogFilter filter;
  filter.directives_.push_back({std::nullopt, static_cast<int>(LogLevel::kInfo)});
  return filter;
}

LogFilter LogFilter::from_env_value(const std::optional<std::string>& value) {
  if (!value || !platform::is_valid_utf8(*value)) return info();
  auto parsed = parse(*value);
  return parsed ? std::move(*parsed) : info();
}

bool LogFilter::passes(std::string_view target, LogLevel level) const {
  const Directive* best = nullptr;
  std::size_t best_len = 0;
  for (const auto& d : directives_) {
    if (!d.prefix) {
      // A level for every target is the least specific directive; a later one replaces it.
      if (best == nullptr || !best->prefix) best = &d;
      continue;
    }
    if (target.substr(0, d.prefix->size()) != *d.prefix) continue;
    if (best == nullptr || !best->prefix || d.prefix->size() >= best_len) {
      best = &d;
      best_len = d.prefix->size();
    }
  }
  return best != nullptr && static_cast<int>(level) <= best->max_level;
}

// ---- daily file ----

DailyLogFile::DailyLogFile(std::filesystem::path folder, std::string prefix, Report report)
    : folder_(std::move(folder)), prefix_(std::move(prefix)), report_(std::move(report)) {}

std::string DailyLogFile::file_name(std::string_view prefix, std::int64_t unix_micros) {
  using namespace std::chrono;
  const std::chrono::year_month_day ymd{sys_days{days{utc_day(unix_micros)}}};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()));
  return std::string(prefix) + "." + buf;
}

Result<std::unique_ptr<DailyLogFile>> DailyLogFile::open(std::filesystem::path folder,
                                                         std::string prefix,
                                                         std::int64_t unix_micros, Report report) {
  std::unique_ptr<DailyLogFile> file(
      new DailyLogFile(std::move(folder), std::move(prefix), std::move(report)));
  file->path_ = file->folder_ / file_name(file->prefix_, unix_micros);
  auto opened = platform::open_append_file(file->path_);
  if (!opened) return std::move(opened).error().context("open log file " + file->path_.string());
  file->file_ = std::move(*opened);
  file->day_ = utc_day(unix_micros);
  file->retry_day_ = file->day_;
  return file;
}

DailyLogFile::~DailyLogFile() = default;

void DailyLogFile::write(std::string_view line, std::int64_t unix_micros) {
  std::lock_guard lock(mutex_);
  const std::int64_t day = utc_day(unix_micros);
  if (day > day_ && day > retry_day_) {
    const std::filesystem::path next = folder_ / file_name(prefix_, unix_micros);
    if (auto opened = platform::open_append_file(next)) {
      file_ = std::move(*opened);
      path_ = next;
      day_ = day;
      retry_day_ = day;
    } else {
      // Keep the old file for the rest of this day; try again at the next boundary.
      retry_day_ = day;
      if (report_) {
        report_("failed to open log file " + next.string() + ": " + opened.error().what() +
                "; still writing to " + path_.string());
      }
    }
  }
  // One write per line, so lines of different threads and processes never mix; a failed or short
  // write is dropped.
  file_->write(line);
}

std::filesystem::path DailyLogFile::current_path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

// ---- error ring stage ----

void feed_error_ring(ErrorRing& ring, const LogEvent& event) {
  if (event.level != LogLevel::kWarn && event.level != LogLevel::kError) return;
  std::string message;
  if (event.message) {
    message = *event.message;
  } else {
    // The first field named "message", a text as it is, any other value as its JSON token.
    bool found = false;
    for (const auto& [name, value] : event.fields) {
      if (name == "message") {
        message = value.display();
        found = true;
        break;
      }
    }
    if (!found) message = event.target;
  }
  ring.push({std::string(log_level_text(event.level)), std::move(message)});
}

// ---- pipeline ----

LogPipeline::LogPipeline(LogFilter filter, std::unique_ptr<DailyLogFile> file,
                         std::shared_ptr<ErrorRing> ring, MicrosClock clock)
    : filter_(std::move(filter)),
      file_(std::move(file)),
      ring_(std::move(ring)),
      clock_(clock ? std::move(clock) : MicrosClock(unix_time_micros)) {}

void LogPipeline::handle(const LogEvent& event) {
  if (!filter_.passes(event.target, event.level)) return;
  const std::int64_t now = clock_();
  if (file_) {
    std::string line = format_log_line(event, now);
    line += '\n';
    file_->write(line, now);
  }
  if (ring_) feed_error_ring(*ring_, event);
}

// ---- set-up ----

bool setup_logging(const std::shared_ptr<ErrorRing>& ring, LoggingOptions options) {
  auto write_stderr = options.write_stderr
                          ? options.write_stderr
                          : std::function<void(std::string_view)>(write_stderr_line);
  auto install =
      options.install ? options.install : std::function<bool(LogSink)>(install_process_wide);
  MicrosClock clock = options.clock ? options.clock : MicrosClock(unix_time_micros);

  auto dir = options.resolve_logs_dir ? options.resolve_logs_dir() : logs_dir();
  if (!dir) {
    write_stderr("failed to resolve logs dir: " + dir.error().text());
    // No pipeline: every event of this run is dropped and the ring stays empty.
    install([](const LogEvent&) {});
    return false;
  }
  auto file = DailyLogFile::open(*dir, std::string(kLogFilePrefix), clock(), write_stderr);
  if (!file) {
    // Handled like an unusable folder: one line, and the program runs on without logging.
    write_stderr("failed to open log file: " + file.error().what());
    install([](const LogEvent&) {});
    return false;
  }
  const auto filter_value =
      options.read_filter ? options.read_filter() : platform::env_var(kLogFilterEnv);
  auto pipeline = std::make_shared<LogPipeline>(LogFilter::from_env_value(filter_value),
                                                std::move(*file), ring, clock);
  if (!install([pipeline](const LogEvent& event) { pipeline->handle(event); })) {
    write_stderr("failed to install the logging pipeline: a log receiver is already installed");
    return false;
  }
  return true;
}

}  // namespace wendlow::desktop
