#include "wendlow/desktop/app_context.hpp"

#include <array>

namespace wendlow::desktop {
namespace {

// The window icon's picture: an indigo disc with a white "W" of five strokes.
constexpr std::uint32_t kIconSize = 32;

bool on_w(int x, int y) {
  // Four diagonal strokes of the letter, each about two pixels wide, between rows 9 and 22.
  if (y < 9 || y > 22) return false;
  const int dy = y - 9;  // 0..13
  const int half = dy / 2;
  const std::array<int, 4> xs = {8 + half, 16 - half, 16 + half, 24 - half};
  for (const int sx : xs) {
    if (x == sx || x == sx + 1) return true;
  }
  return false;
}

}  // namespace

RgbaImage default_window_icon() {
  RgbaImage img;
  img.width = kIconSize;
  img.height = kIconSize;
  img.rgba.resize(kIconSize * kIconSize * 4);
  for (std::uint32_t y = 0; y < kIconSize; ++y) {
    for (std::uint32_t x = 0; x < kIconSize; ++x) {
      const double dx = x + 0.5 - kIconSize / 2.0;
      const double dy = y + 0.5 - kIconSize / 2.0;
      const bool inside = dx * dx + dy * dy <= 15.5 * 15.5;
      std::uint8_t* px = &img.rgba[(y * kIconSize + x) * 4];
      if (!inside) {
        px[0] = px[1] = px[2] = px[3] = 0;
      } else if (on_w(static_cast<int>(x), static_cast<int>(y))) {
        px[0] = px[1] = px[2] = px[3] = 255;
      } else {
        px[0] = 0x4f;
        px[1] = 0x46;
        px[2] = 0xe5;
        px[3] = 255;
      }
    }
  }
  return img;
}

Result<AppContext> build_app_context(EmbeddedUiFiles files) {
  AppConfig config;
  config.product_name = std::string(kProductName);
  config.version = std::string(app_version());
  config.identifier = std::string(kIdentifier);
  config.windows.push_back(main_window_config());
  config.csp = std::string(kContentSecurityPolicy);
  config.updater = updater_settings();

  auto version = updater::parse_version(config.version);
  if (!version) {
    return Error("invalid semantic version \"" + config.version + "\"")
        .context("parse the application version");
  }
  PackageInfo package{std::string(kProductName), std::move(*version), "",
                      std::string(kPackageDescription), std::string(kPackageName)};

  AppContext context{std::move(config),
                     std::move(package),
                     std::nullopt,
                     default_window_icon(),
                     std::nullopt,
                     std::make_shared<const AccessControl>(build_access_control()),
                     std::make_shared<const EmbeddedUiFiles>(std::move(files))};
  return context;
}

}  // namespace wendlow::desktop

namespace wendlow::desktop {

shell::GrantDecision grant_decision(std::shared_ptr<const AccessControl> acl) {
  return [acl = std::move(acl)](const shell::GrantRequest& r) -> Result<void, std::string> {
    auto admitted = resolve_access(*acl, r.command, r.window, r.webview, CallOrigin{r.local, ""});
    if (!admitted) return admitted.error().what();
    return {};
  };
}

shell::AppConfig shell_config(const AppContext& context) {
  shell::AppConfig out;
  out.product_name = context.config.product_name;
  out.identifier = context.config.identifier;
  out.windows = context.config.windows;
  out.content_security_policy = context.config.csp;
  out.assets = context.assets;
  out.grant_decision = grant_decision(context.access_control);
  out.window_icon_rgba.assign(context.default_window_icon.rgba.begin(),
                              context.default_window_icon.rgba.end());
  out.window_icon_size = static_cast<int>(context.default_window_icon.width);
  return out;
}

}  // namespace wendlow::desktop
