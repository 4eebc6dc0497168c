// The credential store on Windows: one generic credential per entry, target name
// "{account}.{service}", user name = the account, the secret as UTF-16LE without a terminator.

// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

#include "wendlow/platform/credential_store.hpp"

#include <string>

#include "win_text.hpp"

namespace wendlow::platform {
namespace {

constexpr wchar_t kComment[] = L"Wendlow Desktop collector";
static_assert(sizeof(kComment) / sizeof(wchar_t) - 1 <= CRED_MAX_STRING_LENGTH);

std::wstring target_name(std::string_view service, std::string_view account) {
  return windows_os::widen(account) + L"." + windows_os::widen(service);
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
    std::wstring target = target_name(service, account);
    std::wstring user = windows_os::widen(account);
    std::wstring blob = windows_os::widen(secret);
    std::wstring alias;
    std::wstring comment = kComment;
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
