// Runs the engine-run tool as a separate process against the loopback fake ingest service, with a
// temporary home folder and state folder, as one would try the engine from outside.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>

#include "fake_ingest.hpp"
#include "wendlow/desktop/settings.hpp"
#include "wendlow/platform/folders.hpp"
#include "wendlow/platform/process.hpp"
#include "wendlow/platform/testing/scoped_env.hpp"
#include "wendlow/platform/testing/temp_dir.hpp"

namespace {

using wendlow::platform::testing::ScopedEnv;
using wendlow::platform::testing::TempDir;

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

TEST(EngineToolTest, SyncsATranscriptFolderOnceAndLaterTicksSendNothingNew) {
  TempDir root;
  const auto home = root.path() / "home";
  const auto state = root.path() / "state";
  const auto transcript = home / ".claude" / "projects" / "p" / "s1.jsonl";
  std::filesystem::create_directories(transcript.parent_path());
  {
    std::ofstream out(transcript);
    for (int i = 0; i < 3; ++i) {
      out << R"({"type":"user","uuid":"u)" << i
          << R"(","sessionId":"s-1","timestamp":"2026-12-01T10:00:0)" << i
          << R"(Z","message":{"role":"user","content":"hello )" << i << R"("}})"
          << "\n";
    }
  }
  wendlow::testing::FakeIngestServer server;
  ScopedEnv home_env("HOME", home.string());
  ScopedEnv profile_env("USERPROFILE", home.string());
  ScopedEnv config_env("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv state_env("WENDLOW_STATE_DIR", state.string());
  ScopedEnv ingest_env("WENDLOW_INGEST_URL", server.base_url());
  ScopedEnv secret_env("WENDLOW_COLLECTOR_SECRET", "dev-secret");
  ScopedEnv log_env("WENDLOW_LOG", std::nullopt);

  // The program's application-data folder; on Windows the user's roaming folder, which a test
  // cannot move, so only what this run adds to its logs is read.
  const auto app_data = *wendlow::platform::roaming_app_data_dir() / "dev.wendlow.desktop";
  std::map<std::filesystem::path, std::uintmax_t> log_sizes_before;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(app_data / "logs", ec)) {
    log_sizes_before[entry.path()] = entry.file_size();
  }

  wendlow::platform::ProcessSpec spec;
  spec.program = WENDLOW_ENGINE_TOOL;
  spec.args = {"--org", "org_tool", "--start", "--tick-ms", "300", "--run-ms", "3000"};
  spec.time_limit = std::chrono::seconds(60);
  auto run = wendlow::platform::run_process(spec);
  ASSERT_TRUE(run.ok()) << run.error().what();
  ASSERT_TRUE(run->succeeded()) << run->output;

  // One accepted batch, from the first attempt; the ticks after it found nothing new.
  EXPECT_EQ(server.request_count(), 1u);
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].header("X-Wendlow-Collector-Secret"), "dev-secret");

  EXPECT_EQ(read_all(app_data / "settings.json"), wendlow::desktop::settings_json({true, true}));

  std::string logs;
  for (const auto& entry : std::filesystem::directory_iterator(app_data / "logs")) {
    EXPECT_EQ(entry.path().filename().string().rfind("wendlow-desktop.log.", 0), 0u);
    const std::string content = read_all(entry.path());
    const auto before = log_sizes_before.find(entry.path());
    logs += before == log_sizes_before.end() ? content : content.substr(before->second);
  }
  // The Start attempt and at least two tick attempts.
  EXPECT_GE(count_of(logs, R"("message":"sync cycle finished")"), 3u) << logs;
  EXPECT_NE(logs.find(R"("advanced":1,"failed":0)"), std::string::npos) << logs;
  EXPECT_EQ(logs.find("dev-secret"), std::string::npos);

  const std::string& printed = run->output;
  EXPECT_NE(printed.find(R"("status":"syncing")"), std::string::npos) << printed;
  EXPECT_NE(printed.find(R"("org_id":"org_tool")"), std::string::npos) << printed;
}

}  // namespace
