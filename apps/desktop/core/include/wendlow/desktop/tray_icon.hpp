#pragma once
// The tray icon's picture, compiled into the program: a 256 x 256 grey-with-alpha PNG
// (assets/tray-icon.png).

#include <string_view>

namespace wendlow::desktop {

std::string_view tray_icon_png();

}  // namespace wendlow::desktop
