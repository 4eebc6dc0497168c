#pragma once
// The application-data folder (the roaming application-data folder joined with the bundle
// identifier) and its "logs" folder.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "wendlow/desktop/app_config.hpp"
#include "wendlow/desktop/app_data_error.hpp"

namespace wendlow::desktop {

// The folder is named after the application identifier.
inline constexpr std::string_view kAppDataFolderName = kIdentifier;
inline constexpr std::string_view kLogsFolderName = "logs";

// roaming / "dev.wendlow.desktop", created with every missing parent. `roaming` none gives
// Message "unknown path: no roaming application data folder"; a failed creation gives Io.
AppDataResult<std::filesystem::path> app_data_dir_in(
    const std::optional<std::filesystem::path>& roaming);
// The same under the operating system's roaming application-data folder.
AppDataResult<std::filesystem::path> app_data_dir();

// app_data_dir() / "logs", created (Io when that fails); app_data_dir's error unchanged.
AppDataResult<std::filesystem::path> logs_dir_in(
    const std::optional<std::filesystem::path>& roaming);
AppDataResult<std::filesystem::path> logs_dir();

// The logs folder of the running application, as its logging set-up resolves it; setup manages
// one, so the tray's "Open logs" opens the folder the log files are written to.
struct LogsFolder {
  std::function<AppDataResult<std::filesystem::path>()> resolve;  // logs_dir()
};

}  // namespace wendlow::desktop
