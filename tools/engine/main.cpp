// engine-run: runs the desktop program's real sync engine with the real sync attempt, headless,
// for a given time, and prints every change of the application state as one JSON line.
//
// The engine reads the stored connection (connection.json in the state folder) and the
// credential store, as the program does. WENDLOW_COLLECTOR_SECRET stands in for the stored
// secret; WENDLOW_INGEST_URL replaces the connection's ingest URL for this run, and with --org
// and no stored connection a connection to that organisation is written first, so a run against
// a local ingest service needs no sign-in. Settings and logs go where the program keeps them
// (the application-data folder "dev.wendlow.desktop" and its "logs").

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "wendlow/desktop/app_data.hpp"
#include "wendlow/desktop/engine.hpp"
#include "wendlow/desktop/log_pipeline.hpp"
#include "wendlow/desktop/state.hpp"
#include "wendlow/embedder/connection.hpp"
#include "wendlow/embedder/state_dir.hpp"
#include "wendlow/embedder/sync.hpp"
#include "wendlow/platform/env.hpp"
#include "wendlow/platform/json_writer.hpp"
#include "wendlow/platform/memory.hpp"
#include "wendlow/platform/standard_streams.hpp"

namespace {

using namespace wendlow;

void usage() {
  std::cerr
      << "usage: engine-run [--run-ms MS] [--tick-ms MS] [--start] [--sync-now] [--org ORG]\n"
         "  Runs the sync engine for --run-ms (default 5000) with a tick every --tick-ms\n"
         "  (default 300000) and prints each state change as a JSON line.\n"
         "  --start / --sync-now queue that command once at the beginning.\n"
         "  --org ORG writes a connection to ORG with WENDLOW_INGEST_URL when none is stored.\n";
}

std::string snapshot_json(const desktop::AppSnapshot& s) {
  platform::StringSink sink;
  platform::JsonObjectWriter json(sink);
  json.begin_object()
      .field("status", desktop::sync_status_text(s.status))
      .field("message", s.status.message)
      .field("org_id", s.org_id)
      .field("claude_files", s.claude_files)
      .field("codex_files", s.codex_files)
      .end_object();
  return std::move(sink.out);
}

std::optional<std::string> nonempty_env(std::string_view name) {
  auto v = platform::env_var(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  wendlow::platform::use_binary_standard_output();
  wendlow::platform::return_free_memory_promptly();
  std::int64_t run_ms = 5000;
  std::int64_t tick_ms = desktop::kEngineTickPeriod.count();
  std::optional<desktop::EngineCommand> first_command;
  std::optional<std::string> org;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--run-ms") {
      run_ms = std::stoll(value());
    } else if (a == "--tick-ms") {
      tick_ms = std::stoll(value());
    } else if (a == "--start") {
      first_command = desktop::EngineCommand::kStart;
    } else if (a == "--sync-now") {
      first_command = desktop::EngineCommand::kSyncNow;
    } else if (a == "--org") {
      org = value();
    } else if (a == "-h" || a == "--help") {
      usage();
      return 0;
    } else {
      usage();
      return 2;
    }
  }

  const auto ingest_override = nonempty_env("WENDLOW_INGEST_URL");
  if (org) {
    auto dir = embedder::state_dir();
    if (!dir) {
      std::cerr << "engine-run: " << dir.error().what() << "\n";
      return 1;
    }
    auto stored = embedder::load_connection(*dir);
    if (stored && !*stored) {
      if (!ingest_override) {
        std::cerr << "engine-run: --org needs WENDLOW_INGEST_URL\n";
        return 2;
      }
      if (auto st = embedder::ensure_state_dirs(*dir); !st) {
        std::cerr << "engine-run: " << st.error().what() << "\n";
        return 1;
      }
      const std::int64_t far_future = 4102444800000;  // 2100-01-01
      auto st =
          embedder::save_connection(*dir, {*org, "engine-run", "", *ingest_override, far_future});
      if (!st) {
        std::cerr << "engine-run: " << st.error().what() << "\n";
        return 1;
      }
    }
  }

  auto ring = std::make_shared<desktop::ErrorRing>();
  desktop::setup_logging(ring);
  auto app_data = desktop::app_data_dir();
  if (!app_data) {
    std::cerr << "engine-run: " << app_data.error().text() << "\n";
    return 1;
  }

  desktop::AppStateBus bus;
  auto changes = bus.subscribe_changes();
  std::thread printer([&changes] {
    while (changes.wait_for_change() == desktop::ChangeSubscription::Wait::kChanged) {
      std::cout << snapshot_json(changes.take_newest()) << std::endl;
    }
  });

  desktop::EngineEnv env;
  env.tick_period = std::chrono::milliseconds(tick_ms);
  if (ingest_override) {
    env.sync.run_cycle = [url = *ingest_override](embedder::SyncCycleArgs args) {
      args.ingest_url = url;
      return embedder::run_sync_cycle(std::move(args));
    };
  }
  {
    desktop::StartedEngine engine =
        desktop::start_engine(*app_data / std::string(desktop::kSettingsFileName), bus, env);
    if (first_command) (void)engine.handle.send(*first_command);
    std::this_thread::sleep_for(std::chrono::milliseconds(run_ms));
    // Dropping the last sender ends the engine after its current attempt; the task is joined.
  }
  // The bus's own handles close the channel: the printer drains what is left and ends.
  bus = desktop::AppStateBus();
  printer.join();
  std::cerr << "engine-run: " << ring->size() << " warnings or errors\n";
  return 0;
}
