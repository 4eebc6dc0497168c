#include "wendlow/embedder/endpoints.hpp"

#include "wendlow/platform/env.hpp"
#include "wendlow/platform/utf8.hpp"

namespace wendlow::embedder {

std::string env_or(std::string_view name, std::string_view fallback) {
  auto value = platform::env_var(name);
  if (!value || !platform::is_valid_utf8(*value) || platform::trim_white_space(*value).empty()) {
    return std::string(fallback);
  }
  return std::move(*value);
}

std::optional<std::string_view> ingest_url_for_convex_site(std::string_view convex_site_url) {
  while (!convex_site_url.empty() && convex_site_url.back() == '/')
    convex_site_url.remove_suffix(1);
  if (convex_site_url.empty()) return std::nullopt;
  for (const auto& deployment : kDeployments) {
    if (convex_site_url == deployment.convex_site_url) return deployment.ingest_url;
  }
  return std::nullopt;
}

Result<std::string> resolve_ingest_url(const Connection& connection) {
  const std::string_view stored = platform::trim_white_space(connection.ingest_url);
  if (!stored.empty()) return std::string(stored);
  if (auto url = ingest_url_for_convex_site(connection.convex_url)) return std::string(*url);
  return Error("connection is missing an ingest URL for " + connection.convex_url +
               "; reconnect to bind this collector to the correct ingest endpoint");
}

}  // namespace wendlow::embedder
