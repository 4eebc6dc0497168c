#include "wendlow/desktop/logging.hpp"

namespace wendlow::desktop {

std::optional<LogFilter> LogFilter::parse(std::string_view) { return info(); }
LogFilter LogFilter::info() { return LogFilter{}; }
LogFilter LogFilter::from_env_value(const std::optional<std::string>&) { return info(); }
bool LogFilter::passes(std::string_view, LogLevel) const { return true; }

Result<std::unique_ptr<DailyLogFile>> DailyLogFile::open(std::filesystem::path, std::string,
                                                         std::int64_t, Report) {
  return Error("not implemented yet");
}
DailyLogFile::~DailyLogFile() = default;
void DailyLogFile::write(std::string_view, std::int64_t) {}
std::filesystem::path DailyLogFile::current_path() const { return path_; }
std::string DailyLogFile::file_name(std::string_view prefix, std::int64_t) {
  return std::string(prefix);
}

void feed_error_ring(ErrorRing&, const LogEvent&) {}

LogPipeline::LogPipeline(LogFilter filter, std::unique_ptr<DailyLogFile> file,
                         std::shared_ptr<ErrorRing> ring, MicrosClock clock)
    : filter_(std::move(filter)),
      file_(std::move(file)),
      ring_(std::move(ring)),
      clock_(std::move(clock)) {}
void LogPipeline::handle(const LogEvent&) {}

bool setup_logging(const std::shared_ptr<ErrorRing>&, LoggingOptions) { return false; }

}  // namespace wendlow::desktop
