#pragma once
// The connection record: the binding of this collector to one organisation, kept as
// "connection.json" in the state directory. The collector secret is never part of it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "wendlow/platform/error.hpp"

namespace wendlow::embedder {

struct Connection {
  std::string org_id;           // also the account of the collector secret in the credential store
  std::string collector_id;     // stored, not otherwise used
  std::string convex_url;       // the backend deployment's site URL reported at sign-in
  std::string ingest_url;       // the ingest base URL bound at sign-in; may be empty
  std::int64_t expires_at = 0;  // Unix epoch ms at which the collector secret expires

  bool operator==(const Connection&) const = default;
};

// The record in state_dir / "connection.json"; none when the file does not exist. Fails with
// "read {path}" over the OS error or "parse {path}" over the reader's message, which ends with
// " at line {L} column {C}".
Result<std::optional<Connection>> load_connection(const std::filesystem::path& state_dir);

// Writes state_dir / "connection.json" whole, in its two-space pretty form without a final line
// break. The new content replaces the old one through a temporary file in the same folder, so a
// crash never leaves a partial record. Does not create the folder. Fails with
// "serialize connection" (a text that is not valid UTF-8) or "write {path}" over the OS error.
Status save_connection(const std::filesystem::path& state_dir, const Connection& connection);

// Removes state_dir / "connection.json"; a missing file counts as removed. Fails with
// "remove {path}".
Status delete_connection(const std::filesystem::path& state_dir);

}  // namespace wendlow::embedder
