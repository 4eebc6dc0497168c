#pragma once
// AppDataError: the error of the application-data folders (app_data.hpp) and of the files the
// program keeps in them (settings.hpp). Its text is what the log and the window show.

#include <cstddef>
#include <optional>
#include <string>
#include <system_error>

#include "wendlow/platform/error.hpp"

namespace wendlow::desktop {

class AppDataError {
 public:
  enum class Kind { kMessage, kIo, kJson };

  // A text shown unchanged.
  static AppDataError message(std::string text);
  // An operating-system error: "{description} (os error {code})", or the description alone when
  // there is no system code.
  static AppDataError io(const std::error_code& code);
  static AppDataError io(std::string description, std::optional<int> os_code);
  // A fault of the JSON reader or writer: "{description} at line {L} column {C}" when the fault
  // has a position in the input, else the description alone.
  static AppDataError json(std::string description, std::optional<std::size_t> line = {},
                           std::optional<std::size_t> column = {});

  Kind kind() const { return kind_; }
  // The text written wherever the error is shown.
  const std::string& text() const { return text_; }

 private:
  AppDataError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_ = Kind::kMessage;
  std::string text_;
};

template <typename T>
using AppDataResult = Result<T, AppDataError>;

}  // namespace wendlow::desktop
