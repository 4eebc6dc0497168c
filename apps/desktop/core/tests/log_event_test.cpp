#include "wendlow/desktop/log_event.hpp"

#include <gtest/gtest.h>

namespace wendlow::desktop {
namespace {

// 2025-03-04T05:06:07.123456Z
constexpr std::int64_t kMarch4 = 1741064767123456;

TEST(LogLineTest, ExactKeysAndOrderWithTypedFields) {
  LogEvent event{LogLevel::kInfo,
                 "wendlow::desktop::engine",
                 "sync cycle finished",
                 {{"advanced", LogValue(std::uint32_t{5})},
                  {"failed", LogValue(std::uint32_t{0})},
                  {"delta", LogValue(-2)},
                  {"ratio", LogValue(0.5)},
                  {"enabled", LogValue(true)},
                  {"error", LogValue("a \"quoted\" text")}}};
  EXPECT_EQ(format_log_line(event, kMarch4),
            R"({"timestamp":"2025-03-04T05:06:07.123456Z","level":"INFO","fields":{)"
            R"("message":"sync cycle finished","advanced":5,"failed":0,"delta":-2,"ratio":0.5,)"
            R"("enabled":true,"error":"a \"quoted\" text"},"target":"wendlow::desktop::engine"})");
}

TEST(LogLineTest, TextsThatAreNotUtf8AreRepairedSoTheLineStaysJson) {
  LogEvent event{LogLevel::kWarn,
                 "Gtk\xff",
                 "bad \xc3 message",
                 {{"error", LogValue("open /home/u/\xfe\xff.jsonl: denied")}}};
  EXPECT_EQ(format_log_line(event, kMarch4),
            "{\"timestamp\":\"2025-03-04T05:06:07.123456Z\",\"level\":\"WARN\",\"fields\":{"
            "\"message\":\"bad \xef\xbf\xbd message\",\"error\":\"open /home/u/"
            "\xef\xbf\xbd\xef\xbf\xbd.jsonl: denied\"},\"target\":\"Gtk\xef\xbf\xbd\"}");
}

TEST(LogLineTest, CallFormTakesTextsBoolsAndNumbers) {
  std::vector<LogEvent> seen;
  auto previous = set_log_sink([&](const LogEvent& e) { seen.push_back(e); });
  const std::string text = "disk full";
  log_event(LogLevel::kWarn, "wendlow::desktop::tray", "failed",
            {{"error", text}, {"enabled", true}, {"count", std::uint64_t{7}}, {"org_id", "org_1"}});
  log_library_message(LogLevel::kWarn, "Gtk", "a widget warning");
  set_log_sink(std::move(previous));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].fields, (decltype(seen[0].fields){{"error", "disk full"},
                                                      {"enabled", true},
                                                      {"count", std::uint64_t{7}},
                                                      {"org_id", "org_1"}}));
  EXPECT_EQ(seen[1].target, "Gtk");
  EXPECT_EQ(seen[1].message, "a widget warning");
}

}  // namespace
}  // namespace wendlow::desktop
