#include "wendlow/desktop/dashboard.hpp"

#include "wendlow/desktop/app_config.hpp"
#include "wendlow/embedder/endpoints.hpp"

namespace wendlow::desktop {

// The same rule as the sign-in's endpoint overrides: unset, invalid or blank gives the default.
std::string dashboard_url() { return embedder::env_or(kWebUrlEnv, kDashboardUrl); }

}  // namespace wendlow::desktop
