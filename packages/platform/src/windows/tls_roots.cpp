#include "wendlow/platform/tls_roots.hpp"

namespace wendlow::platform {

bool trusted_roots_in_system_store() { return true; }

}  // namespace wendlow::platform
