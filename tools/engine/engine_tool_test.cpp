// Runs the engine-run tool as a separate process against the loopback fake ingest service, with a
// temporary home folder and state folder, as one would try the engine from outside.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fake_ingest.hpp"
#include "wendlow/desktop/settings.hpp"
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
  ScopedEnv config_env("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv state_env("WENDLOW_STATE_DIR", state.string());
  ScopedEnv ingest_env("WENDLOW_INGEST_URL", server.base_url());
  ScopedEnv secret_env("WENDLOW_COLLECTOR_SECRET", "dev-secret");
  ScopedEnv log_env("WENDLOW_LOG", std::nullopt);

  const auto out = root.path() / "out.jsonl";
  const std::string command = std::string("'") + WENDLOW_ENGINE_TOOL +
                              "' --org org_tool --start --tick-ms 300 --run-ms 3000 > '" +
                              out.string() + "' 2> '" + (root.path() / "err.txt").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << read_all(root.path() / "err.txt");

  // One accepted batch, from the first attempt; the ticks after it found nothing new.
  EXPECT_EQ(server.request_count(), 1u);
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].header("X-Wendlow-Collector-Secret"), "dev-secret");

  const auto app_data = home / ".config" / "dev.wendlow.desktop";
  EXPECT_EQ(read_all(app_data / "settings.json"), wendlow::desktop::settings_json({true, true}));

  std::string logs;
  for (const auto& entry : std::filesystem::directory_iterator(app_data / "logs")) {
    EXPECT_EQ(entry.path().filename().string().rfind("wendlow-desktop.log.", 0), 0u);
    logs += read_all(entry.path());
  }
  // The Start attempt and at least two tick attempts.
  EXPECT_GE(count_of(logs, R"("message":"sync cycle finished")"), 3u) << logs;
  EXPECT_NE(logs.find(R"("advanced":1,"failed":0)"), std::string::npos) << logs;
  EXPECT_EQ(logs.find("dev-secret"), std::string::npos);

  const std::string printed = read_all(out);
  EXPECT_NE(printed.find(R"("status":"syncing")"), std::string::npos) << printed;
  EXPECT_NE(printed.find(R"("org_id":"org_tool")"), std::string::npos) << printed;
}

}  // namespace
