#pragma once
// What the fixtures make with the system's own means: linux/ runs the build machine's openssl and
// minisign tools, windows/ uses the OpenSSL and libsodium libraries. Failures throw: they end the
// test that needed the fixture.

#include <filesystem>
#include <string>
#include <string_view>

namespace wendlow::updater::testing::detail {

// Writes into `dir`: ca.pem, server.pem and server.key (for 127.0.0.1 and localhost), other.pem
// and other.key (for other.example), all by the CA, valid for two days.
void make_test_pki(const std::filesystem::path& dir);

// Writes key.pub and key.sec into `folder`, a new key pair without a password.
void make_minisign_keys(const std::filesystem::path& folder);

// The signature file of `data` with the secret key key.sec in `folder` (prehashed, or the legacy
// form), with the trusted comment `comment`; `folder` may be used for scratch files.
std::string minisign_signature(const std::filesystem::path& folder, std::string_view data,
                               bool legacy, std::string_view comment);

}  // namespace wendlow::updater::testing::detail
