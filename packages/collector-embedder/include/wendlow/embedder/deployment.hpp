#pragma once
// Deployment settings fixed when the program is built: the backend site and ingest base URLs of
// the production and development deployments. Change them here and nowhere else.

#include <array>
#include <string_view>

namespace wendlow::embedder {

inline constexpr std::string_view kProductionConvexSiteUrl = "https://backend.wendlow.dev";
inline constexpr std::string_view kProductionIngestUrl = "https://ingest.wendlow.dev";
inline constexpr std::string_view kDevelopmentConvexSiteUrl = "https://backend.dev.wendlow.dev";
inline constexpr std::string_view kDevelopmentIngestUrl = "https://ingest.dev.wendlow.dev";

struct Deployment {
  std::string_view convex_site_url;  // scheme and host, no path, no trailing "/"
  std::string_view ingest_url;       // scheme and host, no path
};

inline constexpr std::array<Deployment, 2> kDeployments = {{
    {kProductionConvexSiteUrl, kProductionIngestUrl},
    {kDevelopmentConvexSiteUrl, kDevelopmentIngestUrl},
}};

}  // namespace wendlow::embedder
