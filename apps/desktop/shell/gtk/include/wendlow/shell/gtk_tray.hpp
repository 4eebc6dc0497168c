#pragma once
// The tray of the GTK backend: an Ayatana AppIndicator (a StatusNotifierItem with its menu
// exported over the D-Bus menu protocol) holding a GTK menu. The indicator takes its picture from
// a file, which is written into a folder of its own that only this user can enter (created under
// $XDG_RUNTIME_DIR, else under the temporary folder, with an unpredictable name) and removed when
// the tray goes away. The icon's tooltip is the indicator's title.

#include <memory>

#include "wendlow/shell/app.hpp"
#include "wendlow/shell/tray.hpp"

namespace wendlow::shell {

// A tray whose item operations run on `app`'s main thread. Build it on the main thread, after
// GTK is initialised (build_gtk_app does that); `app` must outlive it.
std::shared_ptr<Tray> make_gtk_tray(App& app);

}  // namespace wendlow::shell
