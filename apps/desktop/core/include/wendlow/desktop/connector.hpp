#pragma once
// The connector: binds this collector to an organisation through the browser sign-in, one
// sign-in at a time, publishes the stored connection's organisation on the state bus, and reports
// the connection status that the window shows. It logs under the target
// "wendlow::desktop::connector": each sign-in, and an old secret it could not remove.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "wendlow/desktop/state.hpp"
#include "wendlow/embedder/login.hpp"
#include "wendlow/platform/clock.hpp"
#include "wendlow/platform/credential_store.hpp"
#include "wendlow/platform/error.hpp"

namespace wendlow::desktop {

inline constexpr std::string_view kSignInBusyError = "a sign-in is already in progress";

// A browser sign-in with the backend site URL and the ingest base URL.
using SignIn = std::function<embedder::LoginResult(std::string_view convex_site_url,
                                                   std::string_view ingest_url)>;

// What the connector uses of the machine; empty members mean the real ones.
struct ConnectorOptions {
  platform::CredentialStore* store = nullptr;  // the OS store; the sign-in stores into it too
  embedder::LoginOptions login;                // opener, random source, output and time limit
  SignIn sign_in;                              // embedder::run_browser_login with the above
};

class Connector {
 public:
  explicit Connector(ConnectorOptions options = {});
  Connector(const Connector&) = delete;
  Connector& operator=(const Connector&) = delete;

  // Makes sure a connection exists: with `force` false and a readable record it succeeds at once;
  // otherwise it runs the browser sign-in with the endpoints of WENDLOW_CONVEX_SITE_URL and
  // WENDLOW_INGEST_URL (or the production defaults), removes the previous organisation's secret
  // when the organisation changed, and publishes the new organisation on `bus`.
  //
  // Only one connect runs at a time: a second one fails at once with kSignInBusyError, whatever
  // its `force`; while the running one waits for the browser, the second opens the browser again
  // at the same sign-in page (the same listener and state), so an abandoned tab can be found
  // again. It blocks the calling thread for the whole sign-in (up to 300 seconds), so
  // callers run it off the UI thread. The error is one text: the sign-in's whole error chain
  // joined by ": ", or "login task panicked: {why}" when the sign-in broke down.
  Status connect(AppStateBus& bus, bool force);

 private:
  class PendingPageOpener;

  ConnectorOptions options_;
  std::mutex sign_in_lock_;  // only ever tried, never waited for
  std::mutex pending_mutex_;
  std::optional<std::string> pending_page_;  // the running sign-in's page, once opened
};

// Whether "connection.json" in the state directory exists and can be read; every failure is
// false, nothing is logged, nothing is created.
bool is_connected();

// Loads "connection.json" from the state directory and, in one bus write, sets `org_id` to the
// record's organisation (none without a record); the watchers are woken also when the value did
// not change. When the state directory or the record cannot be read it logs a warning under the
// engine's target and leaves the bus as it was. Called after a sign-in, by the engine at start and
// after a disconnect.
void refresh_connection_state(AppStateBus& bus);

// The answer of the `connection_status` command; fields in the order of its JSON keys.
struct ConnectionStatus {
  bool connected = false;
  std::optional<std::string> org_id;  // null when not connected
  bool credential_present = false;    // a collector secret could be read for org_id
  bool expired = false;               // expires_at <= now
  std::string sync;                   // sync_status_text of the bus's status
  UpdateStatus update;
  bool operator==(const ConnectionStatus&) const = default;
};

// Never fails: an unreadable state directory, record or credential store reads as absent,
// without a log. The bus's read lock is held only to copy the snapshot.
ConnectionStatus read_connection_status(const AppStateBus& bus, platform::CredentialStore& store,
                                        const platform::UnixClock& now);
ConnectionStatus read_connection_status(const AppStateBus& bus);

// Compact JSON, keys in field order: {"connected":…,"org_id":…,"credential_present":…,
// "expired":…,"sync":…,"update":{…}}.
std::string connection_status_json(const ConnectionStatus& status);

}  // namespace wendlow::desktop
