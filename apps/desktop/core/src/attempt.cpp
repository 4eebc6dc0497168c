#include "wendlow/desktop/attempt.hpp"

#include <exception>
#include <system_error>
#include <thread>
#include <variant>

#include "wendlow/desktop/engine.hpp"
#include "wendlow/desktop/log_event.hpp"
#include "wendlow/embedder/connection.hpp"
#include "wendlow/embedder/endpoints.hpp"
#include "wendlow/embedder/secret_store.hpp"
#include "wendlow/embedder/state_dir.hpp"
#include "wendlow/platform/folders.hpp"
#include "wendlow/sync/discovery.hpp"

namespace wendlow::desktop {
namespace {

void set_status(AppStateBus& bus, SyncStatus status) {
  bus.modify([&](AppSnapshot& s) { s.status = std::move(status); });
}

std::optional<std::filesystem::path> home_of(const HomeDirSource& home_dir) {
  return home_dir ? home_dir() : platform::home_dir();
}

// The worker's result, or the text of why it ended without one.
using WorkerResult = std::variant<SyncOutcome, std::string>;

// Runs the worker on a thread of its own and waits for it without a time limit; an exception that
// escapes the cycle ends the worker without a result.
WorkerResult run_worker_thread(SyncJob job, const SyncCycleRunner& run_cycle) {
  WorkerResult result = std::string("sync worker ended without a result");
  try {
    std::thread worker([&] {
      try {
        result = run_sync_worker(std::move(job), run_cycle);
      } catch (const std::exception& e) {
        result = std::string("sync worker panicked with message \"") + e.what() + "\"";
      } catch (...) {
        result = std::string("sync worker panicked");
      }
    });
    worker.join();
  } catch (const std::system_error& e) {
    result = std::string("sync worker could not start: ") + e.what();
  }
  return result;
}

}  // namespace

SyncOutcome fold_source_outcomes(const std::vector<embedder::SourceOutcome>& outcomes) {
  SyncOutcome folded;
  for (const auto& o : outcomes) {
    if (!folded.first_error && o.first_error) folded.first_error = o.first_error;
    folded.advanced += o.advanced;  // unsigned: wraps modulo 2^32
    folded.failed += o.failed;
  }
  return folded;
}

SyncOutcome run_sync_worker(SyncJob job, const SyncCycleRunner& run_cycle) {
  embedder::SyncCycleArgs args;
  args.ingest_url = std::move(job.ingest_url);
  args.collector_secret = std::move(job.collector_secret);
  args.org_id = job.org_id;
  args.home_dir = job.home_dir.string();
  args.client_label = "desktop";
  args.now_ms = job.now_ms;
  args.backfill_window = job.backfill_window;
  auto outcomes =
      run_cycle ? run_cycle(std::move(args)) : embedder::run_sync_cycle(std::move(args));
  if (!outcomes) {
    SyncOutcome failed;
    failed.setup_error = outcomes.error().outermost();
    return failed;
  }
  return fold_source_outcomes(*outcomes);
}

void refresh_source_counts(AppStateBus& bus, const HomeDirSource& home_dir) {
  const auto home = home_of(home_dir);
  if (!home) return;
  const auto counts = sync::count_source_files(*home);
  std::uint32_t claude = 0, codex = 0;
  for (const auto& c : counts) {
    if (c.source == parser::SourceKind::Claude) claude = static_cast<std::uint32_t>(c.file_count);
    if (c.source == parser::SourceKind::Codex) codex = static_cast<std::uint32_t>(c.file_count);
  }
  bus.modify([&](AppSnapshot& s) {
    s.claude_files = claude;
    s.codex_files = codex;
  });
}

void run_sync_attempt(AppStateBus& bus, Settings& settings, const SyncEnv& env) {
  // 1. How far back this cycle looks, read once.
  const embedder::BackfillWindow window =
      settings.backfilled ? embedder::kBackfillIncremental : embedder::BackfillWindow{0};

  // 2. The connection.
  auto dir = embedder::state_dir();
  Result<std::optional<embedder::Connection>> record =
      dir ? embedder::load_connection(*dir)
          : Result<std::optional<embedder::Connection>>(dir.error());
  if (!record) {
    log_event(LogLevel::kError, kEngineTarget, "sync skipped: connection read failed",
              {{"error", record.error().outermost()}});
    set_status(bus, SyncStatus::error("connection read failed - sign in again"));
    return;
  }
  if (!*record) {
    log_event(LogLevel::kWarn, kEngineTarget, "sync skipped: not connected");
    bus.modify([](AppSnapshot& s) { s.org_id.reset(); });
    return;
  }
  const embedder::Connection& connection = **record;

  // 3. The ingest URL; the organisation is published either way, in the same write.
  auto ingest_url = embedder::resolve_ingest_url(connection);
  if (!ingest_url) {
    log_event(LogLevel::kWarn, kEngineTarget, "sync skipped: connection missing ingest URL",
              {{"error", ingest_url.error().outermost()}});
    bus.modify([&](AppSnapshot& s) {
      s.org_id = connection.org_id;
      s.status = SyncStatus::error("connection missing ingest URL - sign in again");
    });
    return;
  }
  bus.modify([&](AppSnapshot& s) { s.org_id = connection.org_id; });

  // 4. The collector secret.
  auto secret = env.store ? embedder::load_collector_secret(*env.store, connection.org_id)
                          : embedder::load_collector_secret(connection.org_id);
  if (!secret) {
    log_event(LogLevel::kError, kEngineTarget, "sync skipped: keychain read failed",
              {{"error", secret.error().outermost()}});
    set_status(bus, SyncStatus::error("keychain read failed - sign in again"));
    return;
  }
  if (!*secret) {
    log_event(LogLevel::kWarn, kEngineTarget, "sync skipped: no Collector Credential in keychain");
    set_status(bus, SyncStatus::error("no credential - sign in again"));
    return;
  }

  // 5. The home folder.
  auto home = home_of(env.home_dir);
  if (!home) {
    log_event(LogLevel::kError, kEngineTarget, "sync skipped: no home directory");
    return;
  }

  // 6 to 8. Syncing, and the cycle on its worker.
  set_status(bus, SyncStatus::syncing());
  SyncJob job;
  job.org_id = connection.org_id;
  job.collector_secret = std::move(**secret);
  job.ingest_url = std::move(*ingest_url);
  job.home_dir = std::move(*home);
  job.now_ms = env.now ? env.now() : platform::unix_time_ms();
  job.backfill_window = window;
  WorkerResult result = run_worker_thread(std::move(job), env.run_cycle);

  // 9. A worker that ended without a result.
  if (auto* crash = std::get_if<std::string>(&result)) {
    log_event(LogLevel::kError, kEngineTarget, "sync task panicked", {{"error", *crash}});
    set_status(bus, SyncStatus::error("sync task crashed"));
    refresh_source_counts(bus, env.home_dir);
    return;
  }

  // 10. The outcome.
  const SyncOutcome& outcome = std::get<SyncOutcome>(result);
  const bool clean = !outcome.first_error && !outcome.setup_error;
  if (clean) {
    log_event(LogLevel::kInfo, kEngineTarget, "sync cycle finished",
              {{"advanced", outcome.advanced}, {"failed", outcome.failed}});
  } else {
    log_event(LogLevel::kWarn, kEngineTarget, "sync cycle failed",
              {{"advanced", outcome.advanced},
               {"failed", outcome.failed},
               {"first_error", outcome.first_error.value_or("")},
               {"setup_error", outcome.setup_error.value_or("")}});
  }
  if (outcome.setup_error) {
    set_status(bus, SyncStatus::error(*outcome.setup_error));
  } else if (outcome.first_error && outcome.advanced == 0) {
    set_status(bus, SyncStatus::error(*outcome.first_error));
  } else {
    set_status(bus, SyncStatus::watching());
  }
  refresh_source_counts(bus, env.home_dir);
  if (clean) settings.backfilled = true;
}

}  // namespace wendlow::desktop
