#pragma once
// The collector secret: kept in the OS credential store, one entry per organisation (service
// "wendlow-collector", account = organisation id), never in "connection.json".
//
// `WENDLOW_COLLECTOR_SECRET`, when set to a non-empty value (invalid UTF-8 replaced by U+FFFD),
// is the secret of every organisation for reading; storing and deleting ignore it.
//
// Errors: "open keychain entry" (an account the store cannot address), "read Collector Credential
// from OS keychain", "write Collector Credential to OS keychain" (an over-long secret included),
// "remove Collector Credential from OS keychain", each over the store's failure text.
//
// The overloads without a store use the OS store; tests pass a MemoryCredentialStore.

#include <optional>
#include <string>
#include <string_view>

#include "wendlow/platform/credential_store.hpp"
#include "wendlow/platform/error.hpp"

namespace wendlow::embedder {

inline constexpr std::string_view kCredentialService = "wendlow-collector";
inline constexpr std::string_view kCollectorSecretEnv = "WENDLOW_COLLECTOR_SECRET";

// Limits checked before the store is called: the organisation id in bytes, the secret in UTF-16
// code units (2,560 bytes once encoded as UTF-16, the Windows store's own unit). The target name
// "{org}.{service}" stays far below its 32,767 limit once the account fits.
inline constexpr std::size_t kMaxAccountBytes = 513;
inline constexpr std::size_t kMaxSecretUtf16Units = 1280;

// The secret of the organisation; none when the store has no entry for it.
Result<std::optional<std::string>> load_collector_secret(platform::CredentialStore& store,
                                                         std::string_view org_id);
Result<std::optional<std::string>> load_collector_secret(std::string_view org_id);

// Creates the organisation's entry or replaces its secret; other organisations' entries stay.
Status store_collector_secret(platform::CredentialStore& store, std::string_view org_id,
                              std::string_view secret);
Status store_collector_secret(std::string_view org_id, std::string_view secret);

// Removes the organisation's entry; a missing entry counts as removed.
Status delete_collector_secret(platform::CredentialStore& store, std::string_view org_id);
Status delete_collector_secret(std::string_view org_id);

}  // namespace wendlow::embedder
