#include "wendlow/platform/autostart.hpp"

#include <system_error>

#include "desktop_entry.hpp"
#include "wendlow/platform/files.hpp"
#include "wendlow/platform/folders.hpp"

namespace wendlow::platform {
namespace {

namespace fs = std::filesystem;

// The identifier becomes a file name: it must not leave the autostart folder.
Status check_identifier(std::string_view identifier) {
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find('/') != std::string_view::npos ||
      identifier.find('\0') != std::string_view::npos) {
    return Error("not a usable entry name: \"" + std::string(identifier) + "\"");
  }
  return {};
}

bool is_false(const std::optional<std::string>& value) {
  return value && (*value == "false" || *value == "0");
}
bool is_true(const std::optional<std::string>& value) {
  return value && (*value == "true" || *value == "1");
}

class XdgAutostart final : public Autostart {
 public:
  explicit XdgAutostart(AutostartSpec spec) : spec_(std::move(spec)) {}

  Result<bool> is_enabled() override {
    auto path = entry_path();
    if (!path) return std::move(path).error().context("read autostart entry");
    auto content = read_file_if_exists(*path);
    if (!content) return std::move(content).error().context("read " + path->string());
    if (!*content) return false;
    // An entry switched off by the desktop's own settings does not start the program.
    return !is_true(desktop_entry::find_value(**content, "Hidden")) &&
           !is_false(desktop_entry::find_value(**content, "X-GNOME-Autostart-enabled"));
  }

  Status enable() override {
    auto path = entry_path();
    if (!path) return std::move(path).error().context("write autostart entry");
    if (!spec_.program_path.is_absolute()) {
      return Error("not an absolute program path: " + spec_.program_path.string())
          .context("write autostart entry");
    }
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    if (ec) return Error(ec.message()).context("create " + path->parent_path().string());
    if (auto st = replace_file_atomically(*path, entry_text()); !st) {
      return std::move(st).context("write " + path->string());
    }
    return {};
  }

  Status disable() override {
    auto path = entry_path();
    if (!path) return std::move(path).error().context("remove autostart entry");
    if (auto removed = remove_file_if_exists(*path); !removed) {
      return std::move(removed).error().context("remove " + path->string());
    }
    return {};
  }

 private:
  Result<fs::path> entry_path() const {
    if (auto st = check_identifier(spec_.identifier); !st) return std::move(st).error();
    auto config = roaming_app_data_dir();
    if (!config)
      return Error("no configuration folder (neither XDG_CONFIG_HOME nor a home folder)");
    return *config / "autostart" / (spec_.identifier + ".desktop");
  }

  std::string entry_text() const {
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
    text += "Name=" + desktop_entry::escape_value(spec_.display_name) + "\n";
    text += "Exec=" + desktop_entry::exec_argument(spec_.program_path.native()) + "\n";
    text += "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
    return text;
  }

  AutostartSpec spec_;
};

}  // namespace

std::unique_ptr<Autostart> system_autostart(AutostartSpec spec) {
  return std::make_unique<XdgAutostart>(std::move(spec));
}

}  // namespace wendlow::platform
