#pragma once
// The application's page files and how the shell serves them: every response carries the
// configured content security policy; an HTML page gets it extended by the page's hashes and by
// a fresh nonce for each nonce placeholder in the page, which the page's text then carries.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wendlow/platform/error.hpp"
#include "wendlow/platform/random.hpp"

namespace wendlow::shell {

// Placeholder tokens in a stored page: each occurrence becomes a fresh nonce when the page is
// served, and that nonce is added to the style (or script) directive of the page's policy.
inline constexpr std::string_view kStyleNoncePlaceholder = "__WENDLOW_STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__WENDLOW_SCRIPT_NONCE__";

enum class CspHashKind { kScript, kStyle };

// A hash source in the policy's own syntax: "'sha256-<base64>'".
struct CspHash {
  CspHashKind kind = CspHashKind::kScript;
  std::string value;
  bool operator==(const CspHash&) const = default;
};

// The page files, by key: the file's path with a leading "/" ("/index.html").
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  // The file's bytes, or none when the key is unknown.
  virtual std::optional<std::string> get(std::string_view key) const = 0;
  // The hashes the policy of the page `key` needs (script and style hashes).
  virtual std::vector<CspHash> csp_hashes(std::string_view key) const = 0;
};

// One fresh nonce text per call.
using NonceSource = std::function<Result<std::string>()>;

// Decimal text of a 64-bit number from `random` (the system random source when empty).
Result<std::string> random_decimal_nonce(const platform::RandomSource& random = {});

struct ServedAsset {
  std::string mime_type;
  std::string body;
  std::string content_security_policy;  // the header value of this response
};

// The mime type the shell serves a key with, from its extension ("text/html", "text/javascript",
// "text/css", "image/png", "image/svg+xml", "application/json", else "application/octet-stream").
std::string mime_type_for(std::string_view key);

// The key a request path asks for: "" and "/" are "/index.html", a query or fragment is dropped,
// a path without a leading "/" gets one.
std::string asset_key_for_path(std::string_view path);

// Adds nonces and hashes to a policy: a directive that receives any is created when missing,
// gets "'self'" first when it lacks it, then the nonces ("'nonce-<n>'"), then the hashes.
std::string extend_policy(std::string_view policy, const std::vector<std::string>& script_nonces,
                          const std::vector<std::string>& style_nonces,
                          const std::vector<CspHash>& hashes);

// Serves one request path: none when the provider does not have the file. An HTML file has each
// placeholder replaced by a fresh nonce and its policy extended as above; every other file gets
// `policy` unchanged. Fails only when no nonce can be made.
Result<std::optional<ServedAsset>> serve_asset(const AssetProvider& assets, std::string_view policy,
                                               std::string_view request_path,
                                               const NonceSource& nonces);

}  // namespace wendlow::shell
