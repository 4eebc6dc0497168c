#pragma once
// Per-user folders of the operating system.

#include <filesystem>
#include <optional>

namespace wendlow::platform {

// The user's roaming application-data folder: on Windows the known folder RoamingAppData; on
// Linux `$XDG_CONFIG_HOME` when it is set to an absolute path, else the home folder's ".config"
// (the XDG base-directory rule). None when it cannot be determined. Creates nothing.
std::optional<std::filesystem::path> roaming_app_data_dir();

// The home folder: the value of `HOME` when that variable is set, whatever it holds (an empty
// value gives the empty path), else the value of `USERPROFILE` when set, else none.
std::optional<std::filesystem::path> home_dir();

}  // namespace wendlow::platform
