#include "wendlow/platform/folders.hpp"

// clang-format off
#include <windows.h>
#include <shlobj.h>
// clang-format on

#include "wendlow/platform/env.hpp"

namespace wendlow::platform {

std::optional<std::filesystem::path> roaming_app_data_dir() {
  PWSTR folder = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(hr) && folder != nullptr) out = std::filesystem::path(folder);
  CoTaskMemFree(folder);  // also required after a failure; null is fine
  return out;
}

std::optional<std::filesystem::path> home_dir() {
  if (auto home = env_path("HOME")) return home;
  return env_path("USERPROFILE");
}

}  // namespace wendlow::platform
