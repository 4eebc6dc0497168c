#pragma once
// Publishing the stored connection's organisation on the application state bus.

#include "wendlow/desktop/state.hpp"

namespace wendlow::desktop {

// Loads "connection.json" from the state directory and, in one bus write, sets `org_id` to the
// record's organisation (none without a record); the watchers are woken also when the value did
// not change. When the state directory or the record cannot be read it logs a warning under the
// engine's target and leaves the bus as it was. Called after a sign-in, by the engine at start and
// after a disconnect.
void refresh_connection_state(AppStateBus& bus);

}  // namespace wendlow::desktop
