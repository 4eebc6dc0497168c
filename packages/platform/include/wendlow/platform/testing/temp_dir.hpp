#pragma once
// Test helper: a fresh, empty folder under the system's temporary folder, removed with all its
// content when the object goes away.

#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "wendlow/platform/random.hpp"

namespace wendlow::platform::testing {

class TempDir {
 public:
  TempDir() {
    static constexpr char kHex[] = "0123456789abcdef";
    for (int attempt = 0; attempt < 8; ++attempt) {
      std::array<std::uint8_t, 8> noise{};
      if (!fill_os_random(noise)) break;
      std::string name = "wendlow-test-";
      for (const auto b : noise) {
        name += kHex[b >> 4];
        name += kHex[b & 0xF];
      }
      const auto candidate = std::filesystem::temp_directory_path() / name;
      std::error_code ec;
      if (std::filesystem::create_directory(candidate, ec)) {
        path_ = candidate;
        return;
      }
    }
    throw std::runtime_error("cannot create a temporary folder");
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace wendlow::platform::testing
