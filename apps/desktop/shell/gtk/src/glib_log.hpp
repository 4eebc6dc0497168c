#pragma once
// GLib's structured log events as the shell's logging takes them, for the program and for its
// window process alike.

#include <glib.h>

#include <cstddef>
#include <string_view>

#include "wendlow/shell/config.hpp"

namespace wendlow::shell::glib_log {

inline ShellLogLevel level_of(GLogLevelFlags level) {
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return ShellLogLevel::kError;
  if (level & G_LOG_LEVEL_WARNING) return ShellLogLevel::kWarn;
  if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return ShellLogLevel::kInfo;
  return ShellLogLevel::kDebug;
}

// The domain ("glib" when the event names none) and the message of one event.
struct Text {
  std::string_view domain;
  std::string_view message;
};

inline Text text_of(const GLogField* fields, gsize n_fields) {
  Text text;
  for (gsize i = 0; i < n_fields; ++i) {
    const std::string_view key = fields[i].key;
    if (fields[i].length < 0) {
      const auto* v = static_cast<const char*>(fields[i].value);
      if (key == "GLIB_DOMAIN") text.domain = v ? v : "";
      if (key == "MESSAGE") text.message = v ? v : "";
    } else if (key == "MESSAGE") {
      text.message = std::string_view(static_cast<const char*>(fields[i].value),
                                      static_cast<std::size_t>(fields[i].length));
    }
  }
  if (text.domain.empty()) text.domain = "glib";
  return text;
}

}  // namespace wendlow::shell::glib_log
