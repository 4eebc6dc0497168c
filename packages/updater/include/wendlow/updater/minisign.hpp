#pragma once
// minisign signatures, verified with libsodium: the legacy form "Ed" (Ed25519 over the file) and
// the prehashed form "ED" (Ed25519 over the file's BLAKE2b-512 digest, minisign's default). A
// signature verifies only when its key id is the public key's, the file signature is valid, and the
// global signature over the file signature and the trusted comment is valid too.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wendlow/platform/error.hpp"

namespace wendlow::updater {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// `setting` is the Base64 text of a public key file: an "untrusted comment:" line and the key line
// (Base64 of "Ed", the key id and the 32 key bytes), each ending in a line feed.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view setting);

// `signature` is the Base64 text of a signature file (as a release manifest carries it): an
// untrusted comment, the signature line, the "trusted comment: " line and the global signature.
// Fails with a text saying why; `data` is the whole signed file.
Status verify_minisign(const MinisignPublicKey& key, std::string_view data,
                       std::string_view signature);

// Standard Base64 (with or without fill characters) to bytes; none when malformed.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace wendlow::updater
