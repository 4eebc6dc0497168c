#include "wendlow/desktop/app_config.hpp"

#include "wendlow/app_version.hpp"
#include "wendlow/platform/json_writer.hpp"
#include "wendlow/updater/updater.hpp"

namespace wendlow::desktop {

std::string_view app_version() { return kAppVersion; }

shell::WindowConfig main_window_config() {
  shell::WindowConfig w;
  w.label = std::string(kMainWindowLabel);
  w.page = "index.html";
  w.title = std::string(kProductName);
  w.width = 460;
  w.height = 620;
  w.centered = true;
  w.resizable = false;
  w.visible = false;
  w.create = true;
  return w;
}

UpdaterSettings updater_settings() {
  // The updater plugin's own build settings (WENDLOW_UPDATE_ENDPOINT, WENDLOW_UPDATE_PUBKEY).
  const updater::Settings built = updater::build_settings();
  UpdaterSettings s;
  s.endpoints = built.endpoints;
  s.pubkey = built.pubkey;
  s.windows_install_mode = "passive";
  return s;
}

std::string updater_settings_json(const UpdaterSettings& settings) {
  platform::StringSink sink;
  sink.append(std::string_view("{\"endpoints\":["));
  for (std::size_t i = 0; i < settings.endpoints.size(); ++i) {
    if (i > 0) sink.append(',');
    platform::write_json_string(sink, settings.endpoints[i]);
  }
  sink.append(std::string_view("],\"pubkey\":"));
  platform::write_json_string(sink, settings.pubkey);
  sink.append(std::string_view(",\"windows\":{\"installMode\":"));
  platform::write_json_string(sink, settings.windows_install_mode);
  sink.append(std::string_view("}}"));
  return std::move(sink.out);
}

}  // namespace wendlow::desktop
