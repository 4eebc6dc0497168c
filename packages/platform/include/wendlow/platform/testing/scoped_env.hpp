#pragma once
// Test helper: sets or unsets an environment variable for the lifetime of the object and then
// restores what was there before (the old value, or unset).

#include <optional>
#include <string>
#include <string_view>

#include "wendlow/platform/env.hpp"

namespace wendlow::platform::testing {

class ScopedEnv {
 public:
  // `value` none unsets the variable.
  ScopedEnv(std::string name, std::optional<std::string_view> value)
      : name_(std::move(name)), old_(env_var(name_)) {
    apply(value);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (old_) {
      apply(std::string_view(*old_));
    } else {
      apply(std::nullopt);
    }
  }

 private:
  void apply(std::optional<std::string_view> value) {
    // Failing to change the environment would make the test meaningless; set_env_var fails only
    // for names the OS refuses, which tests do not use.
    if (value) {
      (void)set_env_var(name_, *value);
    } else {
      (void)unset_env_var(name_);
    }
  }

  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace wendlow::platform::testing
