#pragma once
// Start at login for the current user.
//
// Linux: an XDG autostart entry `$XDG_CONFIG_HOME/autostart/<identifier>.desktop` (else
// `~/.config/autostart/...`) whose Exec line holds the program path quoted by the desktop-entry
// rules. Windows: the value <identifier> under HKCU\Software\Microsoft\Windows\CurrentVersion\Run
// holding the quoted program path.

#include <filesystem>
#include <memory>
#include <string>

#include "wendlow/platform/error.hpp"

namespace wendlow::platform {

class Autostart {
 public:
  virtual ~Autostart() = default;
  // Whether the program is registered to start at login.
  virtual Result<bool> is_enabled() = 0;
  // Registers the program (replacing an older registration) or removes the registration; removing
  // a missing one succeeds.
  virtual Status enable() = 0;
  virtual Status disable() = 0;
};

struct AutostartSpec {
  std::string identifier;              // names the entry, e.g. "dev.wendlow.desktop"
  std::string display_name;            // the entry's visible name, e.g. "Wendlow Desktop"
  std::filesystem::path program_path;  // absolute path of the program to start
};

// The operating system's start-at-login facility for one program.
std::unique_ptr<Autostart> system_autostart(AutostartSpec spec);

}  // namespace wendlow::platform
