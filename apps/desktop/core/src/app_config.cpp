#include "wendlow/desktop/app_config.hpp"

#include <charconv>

#include "wendlow/app_version.hpp"
#include "wendlow/desktop/update_settings.hpp"
#include "wendlow/platform/json_writer.hpp"

namespace wendlow::desktop {
namespace {

// A numeric identifier: digits, no leading zero unless it is "0".
bool parse_number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  std::size_t run = 0;
  for (const char c : text) {
    if (c == '.') {
      if (run == 0) return false;
      run = 0;
      continue;
    }
    const bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
    ++run;
  }
  return run > 0;
}

}  // namespace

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
  UpdaterSettings s;
  s.endpoints.emplace_back(generated::kUpdateEndpoint);
  s.pubkey = generated::kUpdatePubkey;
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

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  const Error bad("invalid semantic version \"" + std::string(text) + "\"");
  SemanticVersion v;
  std::string_view rest = text;
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    if (!valid_identifiers(v.build)) return bad;
    rest = rest.substr(0, plus);
  }
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    if (!valid_identifiers(v.pre)) return bad;
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return bad;
    if (!parse_number(rest.substr(0, dot), *parts[i])) return bad;
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  return v;
}

}  // namespace wendlow::desktop
