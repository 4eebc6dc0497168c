// The test CA in the current user's root store, which the product's HTTPS clients trust on
// Windows. (Windows asks the user before a root joins that store; Wine adds it without asking.)
#include "update_fixtures.hpp"
// (after the HTTP library's headers, which bring winsock2.h before windows.h)
#include <wincrypt.h>

#include <stdexcept>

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
  // Committed at once: other openers of the store (the HTTPS client) see only what was written.
  const bool ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                                   reinterpret_cast<const BYTE*>(der.data()), size,
                                                   CERT_STORE_ADD_REPLACE_EXISTING, &added) &&
                  CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
  if (!ok) {
    const DWORD error = GetLastError();
    if (added != nullptr) CertDeleteCertificateFromStore(added);
    CertCloseStore(store, 0);
    throw std::runtime_error("the test CA cannot join the user's root store (error " +
                             std::to_string(error) + ")");
  }
  store_ = store;
  added_ = added;
}

TestCaTrust::~TestCaTrust() {
  // Deleting also frees the context.
  CertDeleteCertificateFromStore(static_cast<PCCERT_CONTEXT>(added_));
  CertControlStore(static_cast<HCERTSTORE>(store_), 0, CERT_STORE_CTRL_COMMIT, nullptr);
  CertCloseStore(static_cast<HCERTSTORE>(store_), 0);
}

std::optional<std::filesystem::path> TestCaTrust::ca_file() const { return std::nullopt; }

}  // namespace wendlow::updater::testing
