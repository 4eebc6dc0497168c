#include "wendlow/desktop/actions.hpp"

#include "wendlow/desktop/app_config.hpp"
#include "wendlow/desktop/log_event.hpp"
#include "wendlow/embedder/endpoints.hpp"

namespace wendlow::desktop {

// The same rule as the sign-in's endpoint overrides: unset, invalid or blank gives the default.
std::string dashboard_url() { return embedder::env_or(kWebUrlEnv, kDashboardUrl); }

void open_dashboard(platform::UrlOpener& opener, std::string_view log_target) {
  if (Status opened = opener.open_url(dashboard_url()); !opened) {
    log_event(LogLevel::kError, log_target, "failed to open dashboard",
              {{"error", opened.error().what()}});
  }
}

Result<bool> sign_in_then_queue(AppStateBus* bus, Connector* connector, const EngineHandle* handle,
                                EngineCommand command) {
  if (!is_connected()) {
    if (bus == nullptr || connector == nullptr) return Error("the connector is not available");
    if (Status connected = connector->connect(*bus, false); !connected) {
      return std::move(connected).error();
    }
  }
  return handle != nullptr && handle->send(command).ok();
}

}  // namespace wendlow::desktop
