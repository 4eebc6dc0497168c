#include "wendlow/desktop/app_data.hpp"

#include <filesystem>

#include "wendlow/platform/files.hpp"
#include "wendlow/platform/folders.hpp"

namespace wendlow::desktop {
namespace {

AppDataResult<std::filesystem::path> create_folder(std::filesystem::path dir) {
  if (const auto error = platform::create_folders(dir)) return AppDataError::io(error);
  return dir;
}

}  // namespace

AppDataResult<std::filesystem::path> app_data_dir_in(
    const std::optional<std::filesystem::path>& roaming) {
  if (!roaming) return AppDataError::message("unknown path: no roaming application data folder");
  return create_folder(*roaming / std::string(kAppDataFolderName));
}

AppDataResult<std::filesystem::path> app_data_dir() {
  return app_data_dir_in(platform::roaming_app_data_dir());
}

AppDataResult<std::filesystem::path> logs_dir_in(
    const std::optional<std::filesystem::path>& roaming) {
  auto base = app_data_dir_in(roaming);
  if (!base) return std::move(base).error();
  return create_folder(*base / std::string(kLogsFolderName));
}

AppDataResult<std::filesystem::path> logs_dir() {
  return logs_dir_in(platform::roaming_app_data_dir());
}

}  // namespace wendlow::desktop
