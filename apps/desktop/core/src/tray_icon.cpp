#include "wendlow/desktop/tray_icon.hpp"

#include <cstddef>
#include <cstdint>

namespace wendlow::desktop {
namespace generated {
// From the source that embed_file.cmake writes at build time from assets/tray-icon.png.
extern const std::uint8_t kTrayIconPng[];
extern const std::size_t kTrayIconPngSize;
}  // namespace generated

std::string_view tray_icon_png() {
  return {reinterpret_cast<const char*>(generated::kTrayIconPng), generated::kTrayIconPngSize};
}

}  // namespace wendlow::desktop
