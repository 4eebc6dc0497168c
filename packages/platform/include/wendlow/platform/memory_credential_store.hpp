#pragma once
// An in-memory credential store for tests: behaves like the OS stores (missing entries are
// values, replacing keeps other entries, undecodable blobs fail to read) and can be told to fail.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "wendlow/platform/credential_store.hpp"

namespace wendlow::platform {

class MemoryCredentialStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service,
                                          std::string_view account) override;
  Status write(std::string_view service, std::string_view account,
               std::string_view secret) override;
  Result<bool> remove(std::string_view service, std::string_view account) override;

  // Stores any bytes, as another program could (for example a blob that does not decode).
  void put_raw(std::string_view service, std::string_view account, std::string_view bytes);
  // The stored bytes of an entry, none when absent.
  std::optional<std::string> raw(std::string_view service, std::string_view account) const;
  std::size_t size() const;
  // From now on every operation fails with `error` (none: work normally again).
  void fail_with(std::optional<Error> error);

 private:
  using Key = std::pair<std::string, std::string>;
  mutable std::mutex mu_;
  std::map<Key, std::string> entries_;
  std::optional<Error> failure_;
};

}  // namespace wendlow::platform
