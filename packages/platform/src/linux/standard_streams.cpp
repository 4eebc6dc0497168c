#include "wendlow/platform/standard_streams.hpp"

namespace wendlow::platform {

// Linux streams are bytes already.
void use_binary_standard_output() {}

}  // namespace wendlow::platform
