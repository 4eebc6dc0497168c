#include "wendlow/platform/env.hpp"

#include <cerrno>
#include <cstdlib>

#include "os_error.hpp"

namespace wendlow::platform {

std::optional<std::string> env_var(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> env_path(std::string_view name) {
  auto value = env_var(name);
  if (!value) return std::nullopt;
  return std::filesystem::path(std::move(*value));
}

Status set_env_var(std::string_view name, std::string_view value) {
  if (::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0) {
    return linux_os::errno_error(errno).context("set " + std::string(name));
  }
  return {};
}

Status unset_env_var(std::string_view name) {
  if (::unsetenv(std::string(name).c_str()) != 0) {
    return linux_os::errno_error(errno).context("unset " + std::string(name));
  }
  return {};
}

}  // namespace wendlow::platform
