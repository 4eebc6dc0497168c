#pragma once
// The Windows sources' owned kernel handle and their system-error value.

#include <windows.h>

#include <string>

#include "wendlow/platform/error.hpp"
#include "win_text.hpp"

namespace wendlow::platform::windows_os {

// Owns one kernel handle; INVALID_HANDLE_VALUE and null both mean none.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset() {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// The system's text for `code` under the context `what`.
inline Error os_error(std::string what, DWORD code) {
  return Error(system_error_text(code)).context(std::move(what));
}

}  // namespace wendlow::platform::windows_os
