#include "wendlow/desktop/settings.hpp"

namespace wendlow::desktop {

std::string settings_json(const Settings& settings) {
  std::string out = "{\n  \"syncing\": ";
  out += settings.syncing ? "true" : "false";
  out += ",\n  \"backfilled\": ";
  out += settings.backfilled ? "true" : "false";
  out += "\n}";
  return out;
}

AppDataResult<Settings> parse_settings(std::string_view) {
  return AppDataError::json("not implemented yet");
}

AppDataResult<Settings> read_settings_file(const std::filesystem::path&) { return Settings{}; }

AppDataResult<void> write_settings_file(const std::filesystem::path&, const Settings&) {
  return AppDataError::message("not implemented yet");
}

std::filesystem::path settings_temp_path(const std::filesystem::path& path) {
  std::filesystem::path tmp = path;
  tmp.replace_extension(".json.tmp");
  return tmp;
}

}  // namespace wendlow::desktop
