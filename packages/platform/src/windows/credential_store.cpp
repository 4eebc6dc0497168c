// The credential store on Windows: one generic credential per entry, target name
// "{account}.{service}", user name = the account, the secret as UTF-16LE without a terminator.

// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

#include "wendlow/platform/credential_store.hpp"

#include <string>

#include "wendlow/app_version.hpp"
#include "wendlow/platform/utf8.hpp"
#include "win_text.hpp"

namespace wendlow::platform {
namespace {

// Names the writer of the entry and its version.
std::wstring comment_text() {
  return L"Wendlow Desktop collector " + windows_os::widen(kAppVersion);
}

// The store's limits, checked before it is called so that nothing is written cut short.
constexpr std::size_t kMaxUserBytes = 513;
constexpr std::size_t kMaxTargetBytes = 32767;
constexpr std::size_t kMaxSecretUnits = 1280;  // 2560 bytes of UTF-16

std::wstring target_name(std::string_view service, std::string_view account) {
  return windows_os::widen(account) + L"." + windows_os::widen(service);
}

// The texts go to the store as UTF-16: a NUL would cut them and bytes that are not UTF-8 would
// be replaced, letting two different names share one entry.
Status check_text(std::string_view name, std::string_view value) {
  if (value.find('\0') != std::string_view::npos) {
    return invalid_attribute_error(name, "contains a NUL character");
  }
  if (!is_utf8(value)) return invalid_attribute_error(name, "not valid UTF-8");
  return {};
}

Status check_entry(std::string_view service, std::string_view account) {
  if (auto st = check_text("service", service); !st) return st;
  if (auto st = check_text("user", account); !st) return st;
  if (account.size() > kMaxUserBytes) return too_long_error("user", kMaxUserBytes);
  const std::size_t target_bytes = account.size() + 1 + service.size();
  if (target_bytes > kMaxTargetBytes) return too_long_error("target", kMaxTargetBytes);
  return {};
}

Error store_error(DWORD code) {
  if (code == ERROR_NO_SUCH_LOGON_SESSION) {
    return no_storage_access_error(windows_os::system_error_text(code));
  }
  return platform_failure_error(windows_os::system_error_text(code));
}

// Strict UTF-16LE to UTF-8: an odd length or an unpaired surrogate does not decode.
std::optional<std::string> decode_blob(const BYTE* blob, DWORD size) {
  if (size % 2 != 0) return std::nullopt;
  std::wstring units(size / 2, L'\0');
  for (DWORD i = 0; i < size / 2; ++i) {
    units[i] = static_cast<wchar_t>(blob[2 * i] | (blob[2 * i + 1] << 8));
  }
  for (std::size_t i = 0; i < units.size(); ++i) {
    const wchar_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) {
        SecureZeroMemory(units.data(), units.size() * sizeof(wchar_t));
        return std::nullopt;
      }
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      SecureZeroMemory(units.data(), units.size() * sizeof(wchar_t));
      return std::nullopt;
    }
  }
  std::string out = windows_os::narrow_keeping_surrogates(units);
  SecureZeroMemory(units.data(), units.size() * sizeof(wchar_t));
  return out;
}

class WindowsCredentialStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service,
                                          std::string_view account) override {
    if (auto st = check_entry(service, account); !st) return std::move(st).error();
    const std::wstring target = target_name(service, account);
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
      const DWORD code = GetLastError();
      if (code == ERROR_NOT_FOUND) return std::optional<std::string>();
      return store_error(code);
    }
    auto secret = decode_blob(credential->CredentialBlob, credential->CredentialBlobSize);
    SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    CredFree(credential);
    if (!secret) return bad_encoding_error();
    return std::optional<std::string>(std::move(*secret));
  }

  Status write(std::string_view service, std::string_view account,
               std::string_view secret) override {
    if (auto st = check_entry(service, account); !st) return st;
    if (!is_utf8(secret)) return invalid_attribute_error("secret", "not valid UTF-8");
    std::wstring target = target_name(service, account);
    std::wstring user = windows_os::widen(account);
    std::wstring blob = windows_os::widen(secret);
    if (blob.size() > kMaxSecretUnits) {
      SecureZeroMemory(blob.data(), blob.size() * sizeof(wchar_t));
      return too_long_error("secret", kMaxSecretUnits);
    }
    std::wstring alias;
    std::wstring comment = comment_text();
    CREDENTIALW credential{};
    credential.Flags = 0;
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.Comment = comment.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size() * sizeof(wchar_t));
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    credential.AttributeCount = 0;
    credential.Attributes = nullptr;
    credential.TargetAlias = alias.data();
    credential.UserName = user.data();
    const BOOL ok = CredWriteW(&credential, 0);
    const DWORD code = ok ? ERROR_SUCCESS : GetLastError();
    SecureZeroMemory(blob.data(), blob.size() * sizeof(wchar_t));
    if (!ok) return store_error(code);
    return {};
  }

  Result<bool> remove(std::string_view service, std::string_view account) override {
    if (auto st = check_entry(service, account); !st) return std::move(st).error();
    const std::wstring target = target_name(service, account);
    if (CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) return true;
    const DWORD code = GetLastError();
    if (code == ERROR_NOT_FOUND) return false;
    return store_error(code);
  }
};

}  // namespace

CredentialStore& os_credential_store() {
  static WindowsCredentialStore store;
  return store;
}

}  // namespace wendlow::platform
