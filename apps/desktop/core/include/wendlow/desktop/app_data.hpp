#pragma once
// The application-data folder (the roaming application-data folder joined with the bundle
// identifier), its "logs" folder, and AppDataError, the error of those folders and of what is
// stored in them (settings.json).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "wendlow/desktop/app_config.hpp"
#include "wendlow/platform/error.hpp"

namespace wendlow::desktop {

// The folder is named after the application identifier.
inline constexpr std::string_view kAppDataFolderName = kIdentifier;
inline constexpr std::string_view kLogsFolderName = "logs";
inline constexpr std::string_view kSettingsFileName = "settings.json";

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

}  // namespace wendlow::desktop
