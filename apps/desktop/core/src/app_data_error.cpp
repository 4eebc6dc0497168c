#include "wendlow/desktop/app_data_error.hpp"

namespace wendlow::desktop {

AppDataError AppDataError::message(std::string text) { return {Kind::kMessage, std::move(text)}; }

AppDataError AppDataError::io(const std::error_code& code) {
  return io(code.message(), code.value());
}

AppDataError AppDataError::io(std::string description, std::optional<int> os_code) {
  if (os_code) description += " (os error " + std::to_string(*os_code) + ")";
  return {Kind::kIo, std::move(description)};
}

AppDataError AppDataError::json(std::string description, std::optional<std::size_t> line,
                                std::optional<std::size_t> column) {
  if (line && column) {
    description += " at line " + std::to_string(*line) + " column " + std::to_string(*column);
  }
  return {Kind::kJson, std::move(description)};
}

}  // namespace wendlow::desktop
