#pragma once
// Environment variables, read on every call (nothing is cached).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "wendlow/platform/error.hpp"

namespace wendlow::platform {

// The value of a variable, none when it is not set. On Linux the bytes exactly as the process
// holds them, in whatever encoding; on Windows the UTF-16 value as UTF-8, where an unpaired
// surrogate keeps its three-byte generalised form, so the result is valid UTF-8 exactly when the
// value is valid Unicode.
std::optional<std::string> env_var(std::string_view name);

// The value of a variable as a path, taken unchanged from the operating system; none when unset.
std::optional<std::filesystem::path> env_path(std::string_view name);

// Sets or removes a variable of this process (for tests and tools; not thread-safe with readers).
// On Windows `value` is UTF-8 where the generalised three-byte form of an unpaired surrogate gives
// that surrogate, so a value that env_var read is set back unchanged.
Status set_env_var(std::string_view name, std::string_view value);
Status unset_env_var(std::string_view name);

}  // namespace wendlow::platform
