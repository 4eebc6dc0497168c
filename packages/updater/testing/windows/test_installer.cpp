// The Windows test installer: takes the marker path from the end of its own file, records its
// arguments as the system parsed them, one a line in UTF-8, in marker + ".args", and then writes
// the marker (through a temporary file, so a waiting test reads the arguments whole).
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "test_installer.hpp"

#include <cstdio>
#include <string>

namespace {

using wendlow::updater::testing::kMarkerTrailer;

std::string narrow(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring widen(const std::string& text) {
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(n > 0 ? n : 0, L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  }
  return out;
}

bool read_file(const std::wstring& path, std::string& out) {
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (f == nullptr) return false;
  char buf[65536];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return true;
}

bool write_file(const std::wstring& path, const std::string& bytes) {
  FILE* f = _wfopen(path.c_str(), L"wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && written;
}

}  // namespace

int main() {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::string image;
  if (length == 0 || length >= MAX_PATH || !read_file(self, image)) return 90;
  if (image.size() < kMarkerTrailer.size() + 4 ||
      image.compare(image.size() - kMarkerTrailer.size(), kMarkerTrailer.size(), kMarkerTrailer) !=
          0) {
    return 91;
  }
  const std::size_t at = image.size() - kMarkerTrailer.size() - 4;
  std::size_t marker_bytes = 0;
  for (int i = 3; i >= 0; --i) {
    marker_bytes = marker_bytes << 8 | static_cast<unsigned char>(image[at + i]);
  }
  if (marker_bytes > at) return 92;
  const std::wstring marker = widen(image.substr(at - marker_bytes, marker_bytes));

  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return 93;
  std::string args;
  for (int i = 1; i < argc; ++i) args += narrow(argv[i]) + "\n";
  LocalFree(argv);
  if (!write_file(marker + L".args", args)) return 94;
  if (!write_file(marker + L".tmp", "installed\n")) return 95;
  if (!MoveFileExW((marker + L".tmp").c_str(), marker.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return 96;
  }
  return 0;
}
