// The test CA in the current user's root store, which the product's HTTPS clients trust on
// Windows. (Windows asks the user before a root joins that store; Wine adds it without asking.)
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <stdexcept>

#include "update_fixtures.hpp"

namespace wendlow::updater::testing {

TestCaTrust::TestCaTrust() {
  const std::string pem = read_whole_file(test_pki().ca_file);
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &size, nullptr, nullptr)) {
    throw std::runtime_error("the test CA is not PEM");
  }
  std::string der(size, '\0');
  CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                       reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr);
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (store == nullptr) throw std::runtime_error("the user's root store cannot be opened");
  PCCERT_CONTEXT added = nullptr;
  const bool ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                                   reinterpret_cast<const BYTE*>(der.data()), size,
                                                   CERT_STORE_ADD_REPLACE_EXISTING, &added);
  const DWORD error = GetLastError();
  CertCloseStore(store, 0);  // the certificate's context keeps it open
  if (!ok) {
    throw std::runtime_error("the test CA cannot join the user's root store (error " +
                             std::to_string(error) + ")");
  }
  added_ = added;
}

TestCaTrust::~TestCaTrust() {
  // Also frees the context, and with it the store.
  CertDeleteCertificateFromStore(static_cast<PCCERT_CONTEXT>(added_));
}

std::optional<std::filesystem::path> TestCaTrust::ca_file() const { return std::nullopt; }

}  // namespace wendlow::updater::testing
