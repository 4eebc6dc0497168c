#pragma once
// Serving the embedded UI files under the content security policy. A page is served with its
// style-nonce placeholders replaced by a fresh random number on every load, and with the
// configured policy extended by those nonces and the page's hashes; the shell's custom scheme and
// the browser tests' loopback server both answer through `serve_ui_file`.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wendlow/desktop/embedded_ui.hpp"
#include "wendlow/platform/error.hpp"
#include "wendlow/platform/random.hpp"

namespace wendlow::desktop {

// The tokens a stored page carries as the value of a nonce attribute.
inline constexpr std::string_view kStyleNoncePlaceholder = "__WENDLOW_STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__WENDLOW_SCRIPT_NONCE__";

// A fresh nonce: 64 bits from `random` (the OS source when empty), in decimal.
Result<std::string> new_nonce(const platform::RandomSource& random = {});

// `policy` with the nonces and hashes added: script ones to script-src, style ones to
// style-src; a directive that receives any is created at the end when missing and gets 'self'
// first when it lacks it; then its nonces ('nonce-N'), then its hashes, are appended.
std::string extend_policy(std::string_view policy, const std::vector<std::string>& script_nonces,
                          const std::vector<std::string>& style_nonces,
                          const std::vector<CspHash>& hashes);

// The table key of a request path: "" and "/" are "/index.html"; a query or fragment is dropped;
// a path without a leading "/" gets one.
std::string ui_key_for_path(std::string_view path);

// The MIME type by the key's extension (html, js, css, json, png, svg, ico; else
// application/octet-stream).
std::string_view ui_mime_type(std::string_view key);

struct ServedFile {
  std::string body;
  std::string mime_type;
  std::string content_security_policy;
};

// The response for `key`: none when the table has no such file. An HTML file gets fresh nonces in
// place of its placeholders and the extended policy; any other file the policy unchanged. Fails
// only when the random source fails.
Result<std::optional<ServedFile>> serve_ui_file(const EmbeddedUiFiles& files, std::string_view key,
                                                std::string_view policy,
                                                const platform::RandomSource& random = {});

}  // namespace wendlow::desktop
