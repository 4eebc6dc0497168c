// signin: drives the browser sign-in and the connection by hand.
//
//   signin login              one browser sign-in (prints the URL to open), stores the result
//   signin connect [--force]  the connector: signs in unless connected (always with --force)
//   signin status             the connection status as the window gets it, as JSON
//   signin disconnect         deletes the collector secret, then connection.json
//
// The state directory, endpoints and secret override come from the usual WENDLOW_* variables.
// The collector secret is never printed.

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <variant>

#include "wendlow/desktop/connector.hpp"
#include "wendlow/desktop/state.hpp"
#include "wendlow/embedder/connection.hpp"
#include "wendlow/embedder/deployment.hpp"
#include "wendlow/embedder/endpoints.hpp"
#include "wendlow/embedder/login.hpp"
#include "wendlow/embedder/secret_store.hpp"
#include "wendlow/embedder/state_dir.hpp"
#include "wendlow/platform/standard_streams.hpp"

namespace {

using namespace wendlow;

int usage() {
  std::cerr << "usage: signin login | connect [--force] | status | disconnect\n";
  return 2;
}

int fail(std::string_view text) {
  std::cerr << "signin: " << text << "\n";
  return 1;
}

void print_connection(const embedder::Connection& c) {
  std::cout << "org_id:       " << c.org_id << "\n"
            << "collector_id: " << c.collector_id << "\n"
            << "convex_url:   " << c.convex_url << "\n"
            << "ingest_url:   " << c.ingest_url << "\n"
            << "expires_at:   " << c.expires_at << "\n";
}

int login() {
  const std::string site =
      embedder::env_or(embedder::kConvexSiteUrlEnv, embedder::kProductionConvexSiteUrl);
  const std::string ingest =
      embedder::env_or(embedder::kIngestUrlEnv, embedder::kProductionIngestUrl);
  embedder::LoginResult result = embedder::run_browser_login(site, ingest);
  if (auto* error = std::get_if<Error>(&result)) return fail(error->what());
  if (auto* fault = std::get_if<embedder::LoginFault>(&result)) {
    return fail("sign-in broke down: " + fault->message);
  }
  std::cout << "Signed in.\n";
  print_connection(std::get<embedder::Connection>(result));
  return 0;
}

int connect(bool force) {
  desktop::AppStateBus bus;
  desktop::Connector connector;
  if (auto st = connector.connect(bus, force); !st) return fail(st.error().what());
  std::cout << desktop::connection_status_json(desktop::read_connection_status(bus)) << "\n";
  return 0;
}

int status() {
  desktop::AppStateBus bus;
  std::cout << desktop::connection_status_json(desktop::read_connection_status(bus)) << "\n";
  return 0;
}

int disconnect() {
  auto dir = embedder::state_dir();
  if (!dir) return fail(dir.error().what());
  auto record = embedder::load_connection(*dir);
  if (!record) return fail(record.error().what());
  if (!*record) {
    std::cout << "Not connected.\n";
    return 0;
  }
  const std::string org_id = (*record)->org_id;
  if (auto st = embedder::delete_collector_secret(org_id); !st) return fail(st.error().what());
  if (auto st = embedder::delete_connection(*dir); !st) return fail(st.error().what());
  std::cout << "Disconnected " << org_id << ".\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  wendlow::platform::use_binary_standard_output();
  if (argc < 2) return usage();
  const std::string_view command = argv[1];
  if (command == "login" && argc == 2) return login();
  if (command == "connect" && argc == 2) return connect(false);
  if (command == "connect" && argc == 3 && std::string_view(argv[2]) == "--force") {
    return connect(true);
  }
  if (command == "status" && argc == 2) return status();
  if (command == "disconnect" && argc == 2) return disconnect();
  return usage();
}
