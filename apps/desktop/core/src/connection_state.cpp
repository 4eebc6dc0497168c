#include "wendlow/desktop/connection_state.hpp"

#include "wendlow/desktop/engine.hpp"
#include "wendlow/desktop/log_event.hpp"
#include "wendlow/embedder/connection.hpp"
#include "wendlow/embedder/state_dir.hpp"

namespace wendlow::desktop {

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

}  // namespace wendlow::desktop
