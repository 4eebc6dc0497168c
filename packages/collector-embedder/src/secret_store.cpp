#include "wendlow/embedder/secret_store.hpp"

#include "wendlow/platform/env.hpp"
#include "wendlow/platform/utf8.hpp"

namespace wendlow::embedder {
namespace {

// UTF-16 code units of valid UTF-8 text: two for a four-byte sequence, else one per character.
std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c & 0xC0) != 0x80) ++units;  // a lead byte starts a character
    if (c >= 0xF0) ++units;           // outside the BMP: a surrogate pair
  }
  return units;
}


std::optional<std::string> secret_override() {
  auto value = platform::env_var(kCollectorSecretEnv);
  if (!value) return std::nullopt;
  std::string secret = platform::to_valid_utf8(*value);
  if (secret.empty()) return std::nullopt;
  return secret;
}

// Whether the store can address the organisation's entry at all.
Status open_entry(std::string_view org_id) {
  if (org_id.find('\0') != std::string_view::npos) {
    return platform::invalid_attribute_error("account", "contains a NUL character");
  }
  if (!platform::is_valid_utf8(org_id)) {
    return platform::invalid_attribute_error("account", "not valid UTF-8");
  }
  if (org_id.size() > kMaxAccountBytes) {
    return platform::too_long_error("account", kMaxAccountBytes);
  }
  return {};
}

Status check_secret(std::string_view secret) {
  if (!platform::is_valid_utf8(secret)) return platform::bad_encoding_error();
  if (utf16_length(secret) > kMaxSecretUtf16Units) {
    return platform::too_long_error("secret", kMaxSecretUtf16Units);
  }
  return {};
}

}  // namespace

Result<std::optional<std::string>> load_collector_secret(platform::CredentialStore& store,
                                                         std::string_view org_id) {
  if (auto secret = secret_override()) return secret;
  if (auto st = open_entry(org_id); !st)
    return std::move(st).error().context("open keychain entry");
  auto secret = store.read(kCredentialService, org_id);
  if (!secret) {
    return std::move(secret).error().context("read Collector Credential from OS keychain");
  }
  return std::move(*secret);
}

Status store_collector_secret(platform::CredentialStore& store, std::string_view org_id,
                              std::string_view secret) {
  if (auto st = open_entry(org_id); !st)
    return std::move(st).error().context("open keychain entry");
  Status written = check_secret(secret);
  if (written) written = store.write(kCredentialService, org_id, secret);
  if (!written)
    return std::move(written).error().context("write Collector Credential to OS keychain");
  return {};
}

Status delete_collector_secret(platform::CredentialStore& store, std::string_view org_id) {
  if (auto st = open_entry(org_id); !st)
    return std::move(st).error().context("open keychain entry");
  auto removed = store.remove(kCredentialService, org_id);
  if (!removed) {
    return std::move(removed).error().context("remove Collector Credential from OS keychain");
  }
  return {};  // removed, or there was nothing to remove
}

Result<std::optional<std::string>> load_collector_secret(std::string_view org_id) {
  return load_collector_secret(platform::os_credential_store(), org_id);
}

Status store_collector_secret(std::string_view org_id, std::string_view secret) {
  return store_collector_secret(platform::os_credential_store(), org_id, secret);
}

Status delete_collector_secret(std::string_view org_id) {
  return delete_collector_secret(platform::os_credential_store(), org_id);
}

}  // namespace wendlow::embedder
