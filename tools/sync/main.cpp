// sync-once: runs one sync cycle from the shell and prints the per-source outcomes as JSON.
//
// The organisation, ingest URL and secret come from the stored connection and the credential
// store; WENDLOW_INGEST_URL, WENDLOW_COLLECTOR_SECRET and --org let a test run without a sign-in.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "wendlow/embedder/connection.hpp"
#include "wendlow/embedder/endpoints.hpp"
#include "wendlow/embedder/secret_store.hpp"
#include "wendlow/embedder/state_dir.hpp"
#include "wendlow/embedder/sync.hpp"
#include "wendlow/platform/memory.hpp"
#include "wendlow/platform/standard_streams.hpp"

namespace {

void usage() {
  std::cerr << "usage: sync-once [--org ORG] [--home DIR] [--window 0|1|2|255] [--now-ms MS]\n"
               "  Runs one sync cycle and prints the outcomes (claude, codex, cursor) as JSON.\n"
               "  Exit status: 0 for a clean cycle, 1 when the cycle fails, 2 for a usage\n"
               "  error, 3 when a source reports an error (see its first_error).\n"
               "  Without --org the stored connection (connection.json) names the organisation.\n"
               "  WENDLOW_INGEST_URL overrides the connection's ingest URL, and\n"
               "  WENDLOW_COLLECTOR_SECRET the stored secret. --window defaults to 0 (7 days).\n";
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace wendlow;
  platform::use_binary_standard_output();
  platform::return_free_memory_promptly();
  embedder::SyncCycleArgs args;
  std::optional<std::string> org;
  args.now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  args.backfill_window = 0;
  if (auto home = env("HOME")) args.home_dir = *home;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--org")
      org = value();
    else if (a == "--home")
      args.home_dir = value();
    else if (a == "--window")
      args.backfill_window = static_cast<std::uint8_t>(std::stoi(value()));
    else if (a == "--now-ms")
      args.now_ms = std::stoll(value());
    else if (a == "-h" || a == "--help") {
      usage();
      return 0;
    } else {
      usage();
      return 2;
    }
  }

  std::optional<embedder::Connection> connection;
  auto dir = embedder::state_dir();
  if (dir) {
    auto loaded = embedder::load_connection(*dir);
    if (!loaded) {
      std::cerr << "sync-once: " << loaded.error().what() << "\n";
      return 1;
    }
    connection = *loaded;
  }
  if (org)
    args.org_id = *org;
  else if (connection)
    args.org_id = connection->org_id;
  else {
    std::cerr << "sync-once: not connected; sign in first or pass --org\n";
    return 1;
  }

  if (auto url = env("WENDLOW_INGEST_URL")) {
    args.ingest_url = *url;
  } else if (connection) {
    auto url2 = embedder::resolve_ingest_url(*connection);
    if (!url2) {
      std::cerr << "sync-once: " << url2.error().what() << "\n";
      return 1;
    }
    args.ingest_url = *url2;
  } else {
    std::cerr << "sync-once: no ingest URL; set WENDLOW_INGEST_URL\n";
    return 1;
  }

  auto secret = embedder::load_collector_secret(args.org_id);
  if (!secret || !*secret) {
    std::cerr << "sync-once: " << (secret ? "no collector secret stored" : secret.error().what())
              << "\n";
    return 1;
  }
  args.collector_secret = **secret;

  auto outcomes = embedder::run_sync_cycle(std::move(args));
  if (!outcomes) {
    std::cerr << "sync-once: " << outcomes.error().what() << "\n";
    return 1;
  }
  std::cout << embedder::outcomes_json(*outcomes) << "\n";
  // A source that reports an error (an unreadable transcript, a refused or undeliverable batch)
  // makes the run fail, so that scripts can tell a failed cycle from a clean one.
  for (const auto& o : *outcomes) {
    if (o.first_error) {
      std::cerr << "sync-once: " << parser::to_text(o.source) << ": " << *o.first_error << "\n";
      return 3;
    }
  }
  return 0;
}
