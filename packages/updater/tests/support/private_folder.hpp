#pragma once
// Test helper: whether a folder is the user's alone. Linux: its mode is 0700. Windows: its access
// list is protected (nothing inherited) and holds one entry, full access for the current user.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#ifdef _WIN32
// (winsock2.h before windows.h, for the HTTP library the tests include too)
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <aclapi.h>
// clang-format on

#include <array>
#else
#include <sys/stat.h>
#endif

#include "wendlow/platform/testing/wine.hpp"

namespace wendlow::updater::testing {

// Why is_private_folder cannot tell here, when it cannot: Wine does not keep the access list a
// folder is created with (it derives Unix mode bits from it and reports a default list later).
inline std::optional<std::string> folder_access_unseen() {
  if (platform::testing::under_wine()) {
    return "Wine keeps no access list that a folder is created with";
  }
  return std::nullopt;
}

inline ::testing::AssertionResult is_private_folder(const std::filesystem::path& folder) {
#ifdef _WIN32
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return ::testing::AssertionFailure() << "no access list to read";
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  void* ace = nullptr;
  const bool one_entry = dacl != nullptr && dacl->AceCount == 1 && GetAce(dacl, 0, &ace);
  const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
  const bool allows_all = one_entry && allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
                          allowed->Mask == FILE_ALL_ACCESS;
  std::array<unsigned char, 256> user{};
  HANDLE token = nullptr;
  DWORD size = 0;
  const bool for_user =
      allows_all && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
      GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &size) &&
      EqualSid(const_cast<DWORD*>(&allowed->SidStart),
               reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
  if (token != nullptr) CloseHandle(token);
  LocalFree(descriptor);
  if ((control & SE_DACL_PROTECTED) == 0) {
    return ::testing::AssertionFailure() << "the access list inherits";
  }
  if (!for_user) {
    return ::testing::AssertionFailure()
           << "the access list is not one entry of full access for the user";
  }
  return ::testing::AssertionSuccess();
#else
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return ::testing::AssertionFailure() << "no status";
  if ((st.st_mode & 0777) != 0700u) {
    return ::testing::AssertionFailure() << "mode " << std::oct << (st.st_mode & 0777);
  }
  return ::testing::AssertionSuccess();
#endif
}

}  // namespace wendlow::updater::testing
