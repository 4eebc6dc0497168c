#include "wendlow/desktop/log_pipeline.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "wendlow/desktop/app_data.hpp"
#include "wendlow/platform/testing/temp_dir.hpp"

namespace wendlow::desktop {
namespace {

using platform::testing::TempDir;

// 2025-03-04T05:06:07.123456Z
constexpr std::int64_t kMarch4 = 1741064767123456;
constexpr std::int64_t kMicrosPerDay = 86'400'000'000;
// 2025-03-04T23:59:59.999999Z
constexpr std::int64_t kLastMicroOfMarch4 = 1741132799999999;

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) out.push_back(line);
  return out;
}

TEST(LogFilterTest, EdgeCasesOfTheDirectiveTable) {
  struct Case {
    std::optional<std::string> value;
    std::string target;
    LogLevel level;
    bool passes;
  };
  const std::string engine = "wendlow::desktop::engine";
  const std::vector<Case> cases = {
      {std::nullopt, engine, LogLevel::kInfo, true},
      {std::nullopt, engine, LogLevel::kDebug, false},
      {std::nullopt, "Gtk", LogLevel::kWarn, true},
      {"warn", engine, LogLevel::kInfo, false},
      {"warn", engine, LogLevel::kWarn, true},
      {"WARN", engine, LogLevel::kError, true},
      {"error", engine, LogLevel::kWarn, false},
      {"error", engine, LogLevel::kError, true},
      {"", engine, LogLevel::kError, false},
      {",,", engine, LogLevel::kError, false},
      {"off", engine, LogLevel::kError, false},
      {"Off", engine, LogLevel::kError, false},
      {"debug", engine, LogLevel::kDebug, true},
      {"debug", engine, LogLevel::kTrace, false},
      {"trace", engine, LogLevel::kTrace, true},
      // One invalid directive rejects the whole value: the filter is "info".
      {"debug,nonsense=loud", engine, LogLevel::kDebug, false},
      {"debug,nonsense=loud", engine, LogLevel::kInfo, true},
      {"loud", engine, LogLevel::kInfo, true},
      {"=debug", engine, LogLevel::kDebug, false},
      // Not valid UTF-8: "info".
      {std::string("debug\xff"), engine, LogLevel::kDebug, false},
      // Per-target prefixes; the most specific wins, and no match does not pass.
      {"wendlow::desktop=debug", engine, LogLevel::kDebug, true},
      {"wendlow::desktop=debug", "Gtk", LogLevel::kError, false},
      {"warn,wendlow::desktop::engine=trace", engine, LogLevel::kTrace, true},
      {"warn,wendlow::desktop::engine=trace", "wendlow::desktop::tray", LogLevel::kInfo, false},
      {"wendlow::desktop=off,wendlow::desktop::engine=info", engine, LogLevel::kInfo, true},
      {"wendlow::desktop::engine=info,wendlow::desktop=off", engine, LogLevel::kInfo, true},
      {"wendlow::desktop::engine=info,wendlow::desktop=off", "wendlow::desktop::tray",
       LogLevel::kError, false},
      {"debug,wendlow::desktop=warn", engine, LogLevel::kInfo, false},
      {"debug,wendlow::desktop=warn", "Gtk", LogLevel::kDebug, true},
  };
  for (const auto& c : cases) {
    const LogFilter filter = LogFilter::from_env_value(c.value);
    EXPECT_EQ(filter.passes(c.target, c.level), c.passes)
        << "value " << (c.value ? "\"" + *c.value + "\"" : "unset") << " target " << c.target
        << " level " << log_level_text(c.level);
  }
}

TEST(ErrorRingTest, KeepsTheNewest32) {
  ErrorRing ring;
  for (int i = 1; i <= 33; ++i) ring.push({"WARN", "w" + std::to_string(i)});
  const auto entries = ring.entries();
  ASSERT_EQ(entries.size(), 32u);
  EXPECT_EQ(entries.front().message, "w2");
  EXPECT_EQ(entries.back().message, "w33");
  const auto newest = ring.newest(10);
  ASSERT_EQ(newest.size(), 10u);
  EXPECT_EQ(newest[0].message, "w33");
  EXPECT_EQ(newest[9].message, "w24");
  ring.clear();
  EXPECT_EQ(ring.size(), 0u);
}

TEST(ErrorRingTest, TakesTheMessageOrTheTarget) {
  ErrorRing ring;
  feed_error_ring(ring, {LogLevel::kError, "t", "boom", {{"error", LogValue("cause")}}});
  feed_error_ring(ring, {LogLevel::kWarn, "wendlow::desktop::engine", std::nullopt, {}});
  feed_error_ring(ring, {LogLevel::kWarn, "t", std::nullopt, {{"message", LogValue(42)}}});
  feed_error_ring(ring, {LogLevel::kInfo, "t", "not kept", {}});
  EXPECT_EQ(ring.entries(),
            (std::vector<ErrorEntry>{
                {"ERROR", "boom"}, {"WARN", "wendlow::desktop::engine"}, {"WARN", "42"}}));
}

// A pipeline on a temporary log folder with a settable clock and a settable filter.
class PipelineTest : public ::testing::Test {
 protected:
  bool setup(std::optional<std::string> filter) {
    LoggingOptions options;
    options.resolve_logs_dir = [this]() -> AppDataResult<std::filesystem::path> {
      return dir_.path();
    };
    options.read_filter = [filter] { return filter; };
    options.clock = [this] { return now_; };
    options.write_stderr = [this](std::string_view line) { stderr_.emplace_back(line); };
    options.install = [this](LogSink sink) {
      sink_ = std::move(sink);
      return true;
    };
    return setup_logging(ring_, std::move(options));
  }
  void emit(LogLevel level, std::string message, std::string target = "wendlow::desktop") {
    sink_(LogEvent{level, std::move(target), std::move(message), {}});
  }
  std::string file_of(std::int64_t micros) {
    return read_all(dir_.path() / DailyLogFile::file_name(kLogFilePrefix, micros));
  }

  TempDir dir_;
  std::int64_t now_ = kMarch4;
  std::shared_ptr<ErrorRing> ring_ = std::make_shared<ErrorRing>();
  std::vector<std::string> stderr_;
  LogSink sink_;
};

TEST_F(PipelineTest, DefaultFilterWritesInfoAndUpAndFeedsTheRing) {
  ASSERT_TRUE(setup(std::nullopt));
  emit(LogLevel::kDebug, "hidden");
  emit(LogLevel::kInfo, "started");
  emit(LogLevel::kWarn, "careful");
  emit(LogLevel::kError, "broken");
  const auto lines = lines_of(file_of(now_));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            R"({"timestamp":"2025-03-04T05:06:07.123456Z","level":"INFO","fields":{"message":)"
            R"("started"},"target":"wendlow::desktop"})");
  EXPECT_EQ(file_of(now_).back(), '\n');
  EXPECT_EQ(ring_->entries(), (std::vector<ErrorEntry>{{"WARN", "careful"}, {"ERROR", "broken"}}));
  EXPECT_TRUE(stderr_.empty());
}

TEST_F(PipelineTest, RingGetsOnlyWhatPassedTheFilter) {
  ASSERT_TRUE(setup("error"));
  emit(LogLevel::kWarn, "careful");
  emit(LogLevel::kError, "broken");
  EXPECT_EQ(lines_of(file_of(now_)).size(), 1u);
  EXPECT_EQ(ring_->entries(), (std::vector<ErrorEntry>{{"ERROR", "broken"}}));
}

TEST_F(PipelineTest, EmptyFilterPassesNothing) {
  ASSERT_TRUE(setup(""));
  emit(LogLevel::kError, "broken");
  EXPECT_EQ(file_of(now_), "");
  EXPECT_EQ(ring_->size(), 0u);
}

TEST_F(PipelineTest, SwitchesFilesAtTheFirstEventAfterUtcMidnight) {
  now_ = kLastMicroOfMarch4;
  ASSERT_TRUE(setup(std::nullopt));
  emit(LogLevel::kInfo, "before");
  now_ = kLastMicroOfMarch4 + 1;
  emit(LogLevel::kInfo, "after");
  now_ += kMicrosPerDay;
  emit(LogLevel::kInfo, "next day");
  EXPECT_EQ(lines_of(file_of(kLastMicroOfMarch4)).size(), 1u);
  EXPECT_NE(file_of(kLastMicroOfMarch4).find("\"before\""), std::string::npos);
  EXPECT_NE(file_of(kLastMicroOfMarch4 + 1).find("\"after\""), std::string::npos);
  EXPECT_NE(file_of(kLastMicroOfMarch4 + 1).find("2025-03-05T00:00:00.000000Z"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "wendlow-desktop.log.2025-03-05"));
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "wendlow-desktop.log.2025-03-06"));
}

TEST_F(PipelineTest, TwoStartsOnOneDayAppendToTheSameFile) {
  ASSERT_TRUE(setup(std::nullopt));
  emit(LogLevel::kInfo, "first run");
  ASSERT_TRUE(setup(std::nullopt));
  emit(LogLevel::kInfo, "second run");
  EXPECT_EQ(lines_of(file_of(now_)).size(), 2u);
}

TEST_F(PipelineTest, NextDaysFileUnopenableKeepsTheOldOne) {
  ASSERT_TRUE(setup(std::nullopt));
  // A folder where the next day's file would be makes it unopenable.
  std::filesystem::create_directory(dir_.path() / "wendlow-desktop.log.2025-03-05");
  now_ += kMicrosPerDay;
  emit(LogLevel::kInfo, "still here");
  emit(LogLevel::kInfo, "and here");
  ASSERT_EQ(stderr_.size(), 1u);
  EXPECT_NE(stderr_[0].find("wendlow-desktop.log.2025-03-05"), std::string::npos);
  EXPECT_EQ(lines_of(file_of(kMarch4)).size(), 2u);
  // The next boundary tries again.
  now_ += kMicrosPerDay;
  emit(LogLevel::kInfo, "third day");
  EXPECT_EQ(lines_of(file_of(now_)).size(), 1u);
}

TEST(LoggingSetupTest, UnusableLogFolderGivesOneLineAndAnEmptyRing) {
  TempDir dir;
  // A file named "logs" where the folder should be.
  std::filesystem::create_directory(dir.path() / "roaming");
  std::filesystem::create_directory(dir.path() / "roaming" / std::string(kAppDataFolderName));
  std::ofstream(dir.path() / "roaming" / std::string(kAppDataFolderName) / "logs") << "x";
  auto ring = std::make_shared<ErrorRing>();
  std::vector<std::string> lines;
  LogSink installed;
  LoggingOptions options;
  options.resolve_logs_dir = [&] { return logs_dir_in(dir.path() / "roaming"); };
  options.write_stderr = [&](std::string_view line) { lines.emplace_back(line); };
  options.install = [&](LogSink sink) {
    installed = std::move(sink);
    return true;
  };
  EXPECT_FALSE(setup_logging(ring, options));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("failed to resolve logs dir: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("(os error "), std::string::npos) << lines[0];
  ASSERT_TRUE(installed);
  installed(LogEvent{LogLevel::kError, "t", "dropped", {}});
  EXPECT_EQ(ring->size(), 0u);
}

TEST(LoggingSetupTest, ASecondInstallationIsRefused) {
  TempDir dir;
  auto ring = std::make_shared<ErrorRing>();
  std::vector<std::string> lines;
  LoggingOptions options;
  options.resolve_logs_dir = [&]() -> AppDataResult<std::filesystem::path> { return dir.path(); };
  options.write_stderr = [&](std::string_view line) { lines.emplace_back(line); };
  options.install = [](LogSink) { return false; };
  EXPECT_FALSE(setup_logging(ring, options));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("install"), std::string::npos);
}

}  // namespace
}  // namespace wendlow::desktop
