#pragma once
// One sync attempt: the checks that the collector can sync at all (a connection, an ingest URL, a
// collector secret, a home folder), each failure shown on the state bus and in the log, then one
// sync cycle on a worker thread of its own, folded into a SyncOutcome, and the status, the source
// counts and `backfilled` that follow from it. The attempt never saves the settings; the engine
// does that after it. It logs under the engine's target; the secret and the job are never logged.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "wendlow/desktop/settings.hpp"
#include "wendlow/desktop/state.hpp"
#include "wendlow/embedder/sync.hpp"
#include "wendlow/platform/clock.hpp"
#include "wendlow/platform/credential_store.hpp"
#include "wendlow/platform/error.hpp"

namespace wendlow::desktop {

// What one sync run hands back to the engine.
struct SyncOutcome {
  std::optional<std::string> first_error;  // the first per-source error
  std::optional<std::string> setup_error;  // the cycle failed as a whole, or the worker itself
  std::uint32_t advanced = 0;              // sum of the sources' advanced units (mod 2^32)
  std::uint32_t failed = 0;                // sum of the sources' failed units (mod 2^32)
  bool operator==(const SyncOutcome&) const = default;
};

// The worker's input; the worker owns it.
struct SyncJob {
  std::string org_id;
  std::string collector_secret;
  std::string ingest_url;
  std::filesystem::path home_dir;
  std::int64_t now_ms = 0;
  embedder::BackfillWindow backfill_window = 0;  // 0 until the first clean cycle, then 255
};

// One sync cycle; the real one is embedder::run_sync_cycle. It may throw: the attempt reports a
// throwing cycle as a crashed worker.
using SyncCycleRunner =
    std::function<Result<std::vector<embedder::SourceOutcome>>(embedder::SyncCycleArgs)>;
// The home folder: HOME when set (even empty), else USERPROFILE, else none.
using HomeDirSource = std::function<std::optional<std::filesystem::path>()>;

// What an attempt uses of the machine; empty members mean the real ones.
struct SyncEnv {
  SyncCycleRunner run_cycle;                   // embedder::run_sync_cycle
  HomeDirSource home_dir;                      // platform::home_dir
  platform::CredentialStore* store = nullptr;  // the OS credential store
  platform::UnixClock now;                     // platform::unix_time_ms, for the job's now_ms
};

// The per-source outcomes folded into one: the first source error, the sums, no setup error.
SyncOutcome fold_source_outcomes(const std::vector<embedder::SourceOutcome>& outcomes);

// Runs one cycle for the job on the calling thread (a fresh one per attempt) and folds its result:
// a failed cycle gives `setup_error` = the failure's outermost message. Exceptions pass through.
SyncOutcome run_sync_worker(SyncJob job, const SyncCycleRunner& run_cycle);

// One attempt, run on the engine's thread; the cycle runs on a worker thread that the attempt
// waits for without a time limit. Reads `settings.backfilled` once at the start and may set it
// to true after a clean cycle; never changes `settings.syncing`.
void run_sync_attempt(AppStateBus& bus, Settings& settings, const SyncEnv& env = {});

// Writes claude_files and codex_files (the low 32 bits of the counts) in one bus write; without a
// home folder nothing is done.
void refresh_source_counts(AppStateBus& bus, const HomeDirSource& home_dir = {});

}  // namespace wendlow::desktop
