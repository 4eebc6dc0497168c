#include "wendlow/platform/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "wendlow/platform/env.hpp"

namespace wendlow::platform {
namespace {

// The home folder for per-user configuration: a non-empty HOME, else the password database.
std::optional<std::filesystem::path> config_home_base() {
  if (auto home = env_var("HOME"); home && !home->empty()) return std::filesystem::path(*home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> roaming_app_data_dir() {
  // The base-directory rule: a relative or empty XDG_CONFIG_HOME is ignored.
  if (auto xdg = env_path("XDG_CONFIG_HOME"); xdg && xdg->is_absolute()) return xdg;
  auto home = config_home_base();
  if (!home) return std::nullopt;
  return *home / ".config";
}

std::optional<std::filesystem::path> home_dir() {
  if (auto home = env_path("HOME")) return home;
  return env_path("USERPROFILE");
}

}  // namespace wendlow::platform
