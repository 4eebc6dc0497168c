#include "wendlow/platform/autostart.hpp"

#include <gtest/gtest.h>
#include <windows.h>

namespace wendlow::platform {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::optional<std::wstring> run_value(const wchar_t* name) {
  wchar_t data[1024];
  DWORD size = sizeof data;
  DWORD type = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, name, RRF_RT_REG_SZ, &type, data, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(data);
}

TEST(RunKeyAutostart, WritesReadsAndRemovesTheQuotedPath) {
  const std::filesystem::path program = L"C:\\Program Files\\Wendlow Desktop\\wendlow desktop.exe";
  auto autostart = system_autostart({"dev.wendlow.test-autostart", "Wendlow Desktop", program});
  ASSERT_TRUE(autostart->disable());
  EXPECT_EQ(autostart->is_enabled().value(), false);

  ASSERT_TRUE(autostart->enable());
  EXPECT_EQ(autostart->is_enabled().value(), true);
  EXPECT_EQ(run_value(L"dev.wendlow.test-autostart"),
            L"\"C:\\Program Files\\Wendlow Desktop\\wendlow desktop.exe\"");

  // Enabling again replaces the entry, e.g. after the program moved.
  auto moved = system_autostart(
      {"dev.wendlow.test-autostart", "Wendlow Desktop", L"D:\\Apps\\Wendlow\\wendlow.exe"});
  ASSERT_TRUE(moved->enable());
  EXPECT_EQ(run_value(L"dev.wendlow.test-autostart"), L"\"D:\\Apps\\Wendlow\\wendlow.exe\"");

  ASSERT_TRUE(autostart->disable());
  EXPECT_EQ(autostart->is_enabled().value(), false);
  EXPECT_EQ(run_value(L"dev.wendlow.test-autostart"), std::nullopt);
  EXPECT_TRUE(autostart->disable());  // removing a missing entry succeeds
}

TEST(RunKeyAutostart, RefusesWhatWouldMisfire) {
  EXPECT_FALSE(system_autostart({"dev.wendlow.test-relative", "W", "wendlow.exe"})->enable());
  EXPECT_EQ(run_value(L"dev.wendlow.test-relative"), std::nullopt);
  auto unnamed = system_autostart({"", "W", L"C:\\w.exe"});
  EXPECT_FALSE(unnamed->enable());
  EXPECT_FALSE(unnamed->is_enabled());
}

}  // namespace
}  // namespace wendlow::platform
