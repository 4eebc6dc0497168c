#pragma once
// One sync cycle for one organisation: for claude, codex and cursor in turn, list the transcripts,
// select the changed ones, prepare and parse them, upload their new facts in batches and advance
// the cursor database only for batches the ingest service accepted.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wendlow/parser/sync_unit.hpp"
#include "wendlow/platform/error.hpp"
#include "wendlow/sync/batch_phase.hpp"

namespace wendlow::embedder {

// 0 = 7 days, 1 = 30 days, 2 = 365 days, anything else = incremental.
using BackfillWindow = std::uint8_t;
inline constexpr BackfillWindow kBackfillIncremental = 255;

inline constexpr std::chrono::milliseconds kCursorLockWait{10000};

// The limits a cycle works within. The defaults are the product's; tests make them small so that
// what they bound shows within seconds.
struct CycleLimits {
  std::chrono::milliseconds request_timeout{120000};
  std::chrono::milliseconds retry_base_delay{250};
  std::uint32_t max_retries = 3;
  // How long an upload may stay (nearly) silent before its attempt is given up.
  std::chrono::milliseconds low_speed_time{30000};
  sync::SplitLimits split;  // when one unit's facts are split over several uploads
  // How long a cycle waits for another cycle on the same cursor database to end before it gives
  // up without uploading.
  std::chrono::milliseconds lock_wait = kCursorLockWait;
};

struct SyncCycleArgs {
  std::string ingest_url;
  std::string collector_secret;
  std::string org_id;
  std::string home_dir;
  std::string client_label = "desktop";
  std::int64_t now_ms = 0;
  BackfillWindow backfill_window = 0;
  CycleLimits limits;
};

struct SourceOutcome {
  parser::SourceKind source = parser::SourceKind::Claude;
  std::optional<std::string> first_error;
  std::uint64_t files_listed = 0;
  std::uint64_t files_changed = 0;
  std::uint32_t advanced = 0;
  std::uint32_t failed = 0;
  bool stopped = false;
  // Set on every outcome of a cycle that found its cursor database damaged, moved it aside and
  // started a new one (the service may then receive facts it already holds).
  std::optional<std::string> notice;
};

// The earliest modification time worth considering.
std::int64_t sync_cutoff_ms(std::int64_t now_ms, BackfillWindow window, bool replay_pending,
                            std::optional<std::int64_t> last_complete_sync);

// The three outcomes (claude, codex, cursor), or the error of a setup or bookkeeping step with its
// context text outermost ("open cursor store", "run sync cycle", ...). One cycle at a time works
// on an organisation's cursor database, across processes: a second one waits up to
// `limits.lock_wait` and then fails with "lock cursor database", having uploaded nothing.
Result<std::vector<SourceOutcome>> run_sync_cycle(SyncCycleArgs args);

// The outcomes as one JSON array, for tools and logs.
std::string outcomes_json(const std::vector<SourceOutcome>& outcomes);

}  // namespace wendlow::embedder
