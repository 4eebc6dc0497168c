#include "wendlow/desktop/connector.hpp"

#include <exception>

#include "wendlow/desktop/engine.hpp"
#include "wendlow/desktop/log_event.hpp"
#include "wendlow/embedder/connection.hpp"
#include "wendlow/embedder/deployment.hpp"
#include "wendlow/embedder/endpoints.hpp"
#include "wendlow/embedder/secret_store.hpp"
#include "wendlow/embedder/state_dir.hpp"
#include "wendlow/platform/json_writer.hpp"

namespace wendlow::desktop {
namespace {

constexpr std::string_view kTarget = "wendlow::desktop::connector";

// The stored record; none when there is none or it cannot be read (the failure is dropped).
std::optional<embedder::Connection> readable_connection() {
  auto dir = embedder::state_dir();
  if (!dir) return std::nullopt;
  auto record = embedder::load_connection(*dir);
  if (!record) return std::nullopt;
  return std::move(*record);
}

platform::CredentialStore& store_of(const ConnectorOptions& options) {
  return options.store != nullptr ? *options.store : platform::os_credential_store();
}

}  // namespace

// The opener of a running sign-in: remembers the page it opened, so a second connect can open
// it again, and forgets it when the sign-in ends.
class Connector::PendingPageOpener final : public platform::UrlOpener {
 public:
  PendingPageOpener(Connector& connector, platform::UrlOpener& browser)
      : connector_(connector), browser_(browser) {}
  ~PendingPageOpener() override {
    std::lock_guard lock(connector_.pending_mutex_);
    connector_.pending_page_.reset();
  }
  Status open_url(std::string_view url) override {
    {
      std::lock_guard lock(connector_.pending_mutex_);
      connector_.pending_page_ = std::string(url);
    }
    return browser_.open_url(url);
  }

 private:
  Connector& connector_;
  platform::UrlOpener& browser_;
};

Connector::Connector(ConnectorOptions options) : options_(std::move(options)) {}

Status Connector::connect(AppStateBus& bus, bool force) {
  std::unique_lock permit(sign_in_lock_, std::try_to_lock);
  if (!permit.owns_lock()) {
    std::optional<std::string> page;
    {
      std::lock_guard lock(pending_mutex_);
      page = pending_page_;
    }
    if (page) {
      platform::UrlOpener& browser =
          options_.login.opener ? *options_.login.opener : platform::system_url_opener();
      if (Status st = browser.open_url(*page); !st) {
        log_event(LogLevel::kWarn, kTarget, "failed to open the sign-in page again",
                  {{"error", st.error().what()}});
      }
    }
    return Error(std::string(kSignInBusyError));
  }
  // The permit is given back by `permit` on every way out below.
  if (!force && is_connected()) return {};

  const std::string site =
      embedder::env_or(embedder::kConvexSiteUrlEnv, embedder::kProductionConvexSiteUrl);
  const std::string ingest =
      embedder::env_or(embedder::kIngestUrlEnv, embedder::kProductionIngestUrl);
  std::optional<std::string> previous_org;
  if (auto record = readable_connection()) previous_org = std::move(record->org_id);

  platform::CredentialStore& store = store_of(options_);
  embedder::LoginResult result;
  try {
    if (options_.sign_in) {
      result = options_.sign_in(site, ingest);
    } else {
      PendingPageOpener opener(
          *this, options_.login.opener ? *options_.login.opener : platform::system_url_opener());
      embedder::LoginOptions login = options_.login;
      login.store = &store;
      login.opener = &opener;
      result = embedder::run_browser_login(site, ingest, login);
    }
  } catch (const std::exception& e) {
    result = embedder::LoginFault{e.what()};
  }
  if (auto* error = std::get_if<Error>(&result)) return Error(error->what());
  if (auto* fault = std::get_if<embedder::LoginFault>(&result)) {
    return Error("login task panicked: " + fault->message);
  }
  const embedder::Connection& connection = std::get<embedder::Connection>(result);

  // The new secret is stored by now; the old organisation's one would only linger.
  if (previous_org && *previous_org != connection.org_id) {
    if (auto st = embedder::delete_collector_secret(store, *previous_org); !st) {
      log_event(LogLevel::kWarn, kTarget, "failed to remove old Collector Credential",
                {{"error", st.error().outermost()}, {"org_id", *previous_org}});
    }
  }
  refresh_connection_state(bus);
  log_event(LogLevel::kInfo, kTarget, "connected", {{"org_id", connection.org_id}});
  return {};
}

bool is_connected() { return readable_connection().has_value(); }

void refresh_connection_state(AppStateBus& bus) {
  // The file is read before the write lock is taken; the lock is held only to assign.
  auto dir = embedder::state_dir();
  Result<std::optional<embedder::Connection>> record =
      dir ? embedder::load_connection(*dir)
          : Result<std::optional<embedder::Connection>>(dir.error());
  if (!record) {
    log_event(LogLevel::kWarn, kEngineTarget, "failed to read connection state",
              {{"error", record.error().outermost()}});
    return;
  }
  std::optional<std::string> org_id;
  if (*record) org_id = (*record)->org_id;
  bus.modify([&](AppSnapshot& snapshot) { snapshot.org_id = std::move(org_id); });
}

ConnectionStatus read_connection_status(const AppStateBus& bus, platform::CredentialStore& store,
                                        const platform::UnixClock& now) {
  const AppSnapshot snapshot = bus.snapshot();
  ConnectionStatus status;
  status.sync = std::string(sync_status_text(snapshot.status));
  status.update = snapshot.update;
  auto record = readable_connection();
  if (!record) return status;
  status.connected = true;
  status.org_id = record->org_id;
  auto secret = embedder::load_collector_secret(store, record->org_id);
  status.credential_present = secret.ok() && secret->has_value();
  status.expired = record->expires_at <= (now ? now() : platform::unix_time_ms());
  return status;
}

ConnectionStatus read_connection_status(const AppStateBus& bus) {
  return read_connection_status(bus, platform::os_credential_store(), platform::unix_time_ms);
}

std::string connection_status_json(const ConnectionStatus& status) {
  platform::StringSink sink;
  platform::JsonObjectWriter json(sink);
  json.begin_object()
      .field("connected", status.connected)
      .field("org_id", status.org_id)
      .field("credential_present", status.credential_present)
      .field("expired", status.expired)
      .field("sync", status.sync)
      .key("update")
      .value_with([&](auto& s) { write_update_status(s, status.update); })
      .end_object();
  return std::move(sink.out);
}

}  // namespace wendlow::desktop
