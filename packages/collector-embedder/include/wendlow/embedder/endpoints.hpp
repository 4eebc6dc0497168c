#pragma once
// Which endpoints a sign-in uses (environment variables over built-in defaults) and which ingest
// base URL a stored connection uploads to.

#include <optional>
#include <string>
#include <string_view>

#include "wendlow/embedder/connection.hpp"
#include "wendlow/embedder/deployment.hpp"
#include "wendlow/platform/error.hpp"

namespace wendlow::embedder {

// Read only at sign-in; defaults kProductionConvexSiteUrl and kProductionIngestUrl.
inline constexpr std::string_view kConvexSiteUrlEnv = "WENDLOW_CONVEX_SITE_URL";
inline constexpr std::string_view kIngestUrlEnv = "WENDLOW_INGEST_URL";

// The variable's value exactly as set (surrounding white space kept), or `fallback` when it is
// unset, not valid UTF-8, empty or only Unicode white space.
std::string env_or(std::string_view name, std::string_view fallback);

// The ingest URL of the deployment whose backend site URL equals `convex_site_url` byte for byte
// once every trailing "/" is removed; none when nothing is left or no deployment matches.
std::optional<std::string_view> ingest_url_for_convex_site(std::string_view convex_site_url);

// The connection's `ingest_url` trimmed of Unicode white space when that is not empty, else the
// deployment table's ingest URL for its `convex_url`. Fails with "connection is missing an ingest
// URL for {convex_url}; reconnect to bind this collector to the correct ingest endpoint".
Result<std::string> resolve_ingest_url(const Connection& connection);

}  // namespace wendlow::embedder
