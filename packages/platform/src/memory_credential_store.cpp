#include "wendlow/platform/memory_credential_store.hpp"

#include "wendlow/platform/utf8.hpp"

namespace wendlow::platform {

Result<std::optional<std::string>> MemoryCredentialStore::read(std::string_view service,
                                                               std::string_view account) {
  std::lock_guard lock(mu_);
  if (failure_) return *failure_;
  const auto it = entries_.find(Key(service, account));
  if (it == entries_.end()) return std::optional<std::string>();
  if (!is_utf8(it->second)) return bad_encoding_error();
  return std::optional<std::string>(it->second);
}

Status MemoryCredentialStore::write(std::string_view service, std::string_view account,
                                    std::string_view secret) {
  std::lock_guard lock(mu_);
  if (failure_) return *failure_;
  entries_[Key(service, account)] = std::string(secret);
  return {};
}

Result<bool> MemoryCredentialStore::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mu_);
  if (failure_) return *failure_;
  return entries_.erase(Key(service, account)) > 0;
}

void MemoryCredentialStore::put_raw(std::string_view service, std::string_view account,
                                    std::string_view bytes) {
  std::lock_guard lock(mu_);
  entries_[Key(service, account)] = std::string(bytes);
}

std::optional<std::string> MemoryCredentialStore::raw(std::string_view service,
                                                      std::string_view account) const {
  std::lock_guard lock(mu_);
  const auto it = entries_.find(Key(service, account));
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::size_t MemoryCredentialStore::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

void MemoryCredentialStore::fail_with(std::optional<Error> error) {
  std::lock_guard lock(mu_);
  failure_ = std::move(error);
}

}  // namespace wendlow::platform
