#pragma once
// The operating system's credential store: one secret per (service, account) entry.
//
// Linux: the Secret Service (libsecret), an item of the default collection with the attributes
// `service` and `account`, so `secret-tool lookup service S account A` finds it. Windows: a generic
// credential whose target name is "{account}.{service}" and whose user name is the account.
//
// A missing entry is a value (none / false), never an error. Failures are errors whose cause is
// one of the texts below.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "wendlow/platform/error.hpp"

namespace wendlow::platform {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The entry's secret; none when there is no such entry. A stored secret that is not valid
  // UTF-8 (written by another program) fails with `bad_encoding_error()`.
  virtual Result<std::optional<std::string>> read(std::string_view service,
                                                  std::string_view account) = 0;
  // Creates the entry or replaces its secret.
  virtual Status write(std::string_view service, std::string_view account,
                       std::string_view secret) = 0;
  // Deletes the entry: true when it was deleted, false when there was none.
  virtual Result<bool> remove(std::string_view service, std::string_view account) = 0;
};

// The operating system's store, shared by the whole process (its operations are thread-safe).
CredentialStore& os_credential_store();

// The store's failure texts.
// "Platform secure storage failure: {detail}"
Error platform_failure_error(std::string_view detail);
// "Couldn't access platform secure storage: {detail}" (no session, service missing, locked)
Error no_storage_access_error(std::string_view detail);
// "Data is not UTF-8 encoded"
Error bad_encoding_error();
// "Attribute '{attribute}' is longer than platform limit of {limit} chars"
Error too_long_error(std::string_view attribute, std::size_t limit);
// "Attribute {attribute} is invalid: {reason}"
Error invalid_attribute_error(std::string_view attribute, std::string_view reason);

}  // namespace wendlow::platform
