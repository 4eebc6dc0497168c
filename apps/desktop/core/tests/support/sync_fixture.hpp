#pragma once
// Shared set-up of the attempt and engine tests: a temporary state folder (WENDLOW_STATE_DIR)
// with a stored connection, an in-memory credential store, a temporary home folder with
// transcript files, a log capture and a scripted sync cycle.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <vector>

#include "wendlow/desktop/attempt.hpp"
#include "wendlow/desktop/log_event.hpp"
#include "wendlow/embedder/connection.hpp"
#include "wendlow/embedder/secret_store.hpp"
#include "wendlow/platform/memory_credential_store.hpp"
#include "wendlow/platform/testing/scoped_env.hpp"
#include "wendlow/platform/testing/temp_dir.hpp"

namespace wendlow::desktop::testing {

struct LoggedEvent {
  LogLevel level;
  std::string message;
  std::vector<std::pair<std::string, LogValue>> fields;
};

class SyncRig {
 public:
  SyncRig()
      : state_env_("WENDLOW_STATE_DIR", state_.path().string()),
        secret_env_("WENDLOW_COLLECTOR_SECRET", std::nullopt) {
    previous_sink_ = set_log_sink([this](const LogEvent& e) {
      std::lock_guard g(log_mu_);
      logs_.push_back({e.level, e.message.value_or(""), e.fields});
    });
    // Two claude transcripts and one codex transcript.
    make_file(home_.path() / ".claude" / "projects" / "p" / "a.jsonl");
    make_file(home_.path() / ".claude" / "projects" / "p" / "b.jsonl");
    make_file(home_.path() / ".codex" / "sessions" / "c.jsonl");
    env_.store = &store_;
    env_.home_dir = [this]() -> std::optional<std::filesystem::path> { return home_.path(); };
    env_.now = [] { return std::int64_t{1'700'000'000'000}; };
    env_.run_cycle = [this](embedder::SyncCycleArgs args) {
      std::function<Result<std::vector<embedder::SourceOutcome>>(const embedder::SyncCycleArgs&)>
          next;
      {
        std::lock_guard g(cycle_mu_);
        cycles_.push_back(args);
        next = cycle_;
      }
      if (next) return next(args);
      return Result<std::vector<embedder::SourceOutcome>>(std::vector<embedder::SourceOutcome>{});
    };
  }
  ~SyncRig() { set_log_sink(std::move(previous_sink_)); }

  static void make_file(const std::filesystem::path& p) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "{}\n";
  }
  void connect(const std::string& org_id = "org_1",
               const std::string& ingest_url = "http://127.0.0.1:9/ingest") {
    ASSERT_TRUE(embedder::save_connection(
        state_.path(), {org_id, "col_1", "https://unmapped.example.test", ingest_url, 0}));
  }
  void store_secret(const std::string& org_id = "org_1") {
    ASSERT_TRUE(embedder::store_collector_secret(store_, org_id, "s3cret"));
  }
  std::vector<LoggedEvent> logs() {
    std::lock_guard g(log_mu_);
    return logs_;
  }
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& e : logs()) out.push_back(e.message);
    return out;
  }
  std::vector<embedder::SyncCycleArgs> cycles() {
    std::lock_guard g(cycle_mu_);
    return cycles_;
  }
  void script_cycle(
      std::function<Result<std::vector<embedder::SourceOutcome>>(const embedder::SyncCycleArgs&)>
          cycle) {
    std::lock_guard g(cycle_mu_);
    cycle_ = std::move(cycle);
  }

  platform::testing::TempDir state_;
  platform::testing::TempDir home_;
  platform::testing::ScopedEnv state_env_;
  platform::testing::ScopedEnv secret_env_;
  platform::MemoryCredentialStore store_;
  SyncEnv env_;

 private:
  LogSink previous_sink_;
  std::mutex log_mu_;
  std::vector<LoggedEvent> logs_;
  std::mutex cycle_mu_;
  std::vector<embedder::SyncCycleArgs> cycles_;
  std::function<Result<std::vector<embedder::SourceOutcome>>(const embedder::SyncCycleArgs&)>
      cycle_;
};

}  // namespace wendlow::desktop::testing
