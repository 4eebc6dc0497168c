#include "wendlow/shell/tray.hpp"

#include <cstdint>

namespace wendlow::shell {
namespace {

std::uint32_t big_endian_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

}  // namespace

Result<TrayImage> read_png_header(std::string_view png) {
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  // Signature, then the IHDR chunk: length 13, type, width, height.
  if (png.size() < 8 + 8 + 13 || png.substr(0, 8) != kSignature) {
    return Error("not a PNG picture");
  }
  if (big_endian_u32(png, 8) != 13 || png.substr(12, 4) != "IHDR") {
    return Error("PNG picture without its header chunk");
  }
  const std::uint32_t width = big_endian_u32(png, 16);
  const std::uint32_t height = big_endian_u32(png, 20);
  if (width == 0 || height == 0 || width > 0x7fffffff || height > 0x7fffffff) {
    return Error("PNG picture of no size");
  }
  return TrayImage{static_cast<int>(width), static_cast<int>(height), std::string(png)};
}

}  // namespace wendlow::shell
