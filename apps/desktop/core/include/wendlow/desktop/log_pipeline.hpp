#pragma once
// The log pipeline of the desktop program: the WENDLOW_LOG filter, one JSON line per event in a
// daily file "wendlow-desktop.log.YYYY-MM-DD" (UTC) in the logs folder, and the error ring, fed
// only with the WARN and ERROR events that passed the filter. Everything runs on the emitting
// thread; each line goes out in one write to a file opened for appending.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wendlow/desktop/app_data_error.hpp"
#include "wendlow/desktop/error_ring.hpp"
#include "wendlow/desktop/log_event.hpp"
#include "wendlow/platform/files.hpp"

namespace wendlow::desktop {

inline constexpr std::string_view kLogFilterEnv = "WENDLOW_LOG";
inline constexpr std::string_view kLogFilePrefix = "wendlow-desktop.log";

// A comma-separated list of directives: a level name (trace, debug, info, warn, error, off; any
// letter case) for every target, or "prefix=level" for the targets beginning with prefix. Empty
// pieces are ignored; the most specific (longest) matching prefix decides; an event no directive
// matches does not pass.
class LogFilter {
 public:
  // None when any directive is invalid: one bad directive rejects the whole value.
  static std::optional<LogFilter> parse(std::string_view value);
  // The single directive "info".
  static LogFilter info();
  // The filter of a WENDLOW_LOG value: the parsed value when it is set, valid UTF-8 and parses,
  // else "info".
  static LogFilter from_env_value(const std::optional<std::string>& value);

  bool passes(std::string_view target, LogLevel level) const;

 private:
  struct Directive {
    std::optional<std::string> prefix;  // none: every target
    int max_level = -1;                 // the least severe LogLevel passed, as int; -1: off
  };
  std::vector<Directive> directives_;
};

// Writes lines to folder/"{prefix}.{YYYY-MM-DD}" by the UTC date of each write: before a write on
// a new UTC day it opens that day's file (appending, creating) and switches to it; when that fails
// it reports one line through `report` and keeps the old file until the next day's boundary.
class DailyLogFile {
 public:
  using Report = std::function<void(std::string_view line)>;

  // Opens the file of the UTC day of `unix_micros` at once.
  static Result<std::unique_ptr<DailyLogFile>> open(std::filesystem::path folder,
                                                    std::string prefix, std::int64_t unix_micros,
                                                    Report report);
  ~DailyLogFile();
  DailyLogFile(const DailyLogFile&) = delete;
  DailyLogFile& operator=(const DailyLogFile&) = delete;

  // One write of `line` (which carries its own line feed); a failed write is dropped.
  void write(std::string_view line, std::int64_t unix_micros);
  // The file now written to.
  std::filesystem::path current_path() const;

  // "{prefix}.{YYYY-MM-DD}" of the UTC day of `unix_micros`.
  static std::string file_name(std::string_view prefix, std::int64_t unix_micros);

 private:
  DailyLogFile(std::filesystem::path folder, std::string prefix, Report report);
  std::filesystem::path folder_;
  std::string prefix_;
  Report report_;
  mutable std::mutex mutex_;
  std::unique_ptr<platform::AppendFile> file_;
  std::int64_t day_ = 0;        // days since 1970-01-01 of the open file
  std::int64_t retry_day_ = 0;  // a failed switch is tried again from this day on
  std::filesystem::path path_;
};

// The error ring's stage: WARN and ERROR events become entries (level text and message; an event
// without a message gives its target); everything less severe is ignored.
void feed_error_ring(ErrorRing& ring, const LogEvent& event);

// filter -> JSON line -> daily file -> error ring.
class LogPipeline {
 public:
  LogPipeline(LogFilter filter, std::unique_ptr<DailyLogFile> file, std::shared_ptr<ErrorRing> ring,
              MicrosClock clock);
  void handle(const LogEvent& event);

 private:
  LogFilter filter_;
  std::unique_ptr<DailyLogFile> file_;
  std::shared_ptr<ErrorRing> ring_;
  MicrosClock clock_;
};

// What the logging set-up uses of the process; empty members mean the real ones.
struct LoggingOptions {
  std::function<AppDataResult<std::filesystem::path>()> resolve_logs_dir;  // logs_dir()
  std::function<std::optional<std::string>()> read_filter;                 // WENDLOW_LOG
  MicrosClock clock;                                                       // unix_time_micros
  std::function<void(std::string_view line)> write_stderr;                 // one line to stderr
  // Makes `sink` the process-wide receiver; false when one was installed before.
  std::function<bool(LogSink sink)> install;
};

// The logging set-up, in order: resolve the logs folder (on failure the standard-error line
// "failed to resolve logs dir: {error}" and every later event is dropped, so `ring` stays empty),
// open the daily file, build the filter, assemble the pipeline feeding `ring`, and install it
// process-wide (refused: one standard-error line, and the program runs on without it). Returns
// whether the pipeline was installed.
bool setup_logging(const std::shared_ptr<ErrorRing>& ring, LoggingOptions options = {});

}  // namespace wendlow::desktop
