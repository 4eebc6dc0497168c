#include "wendlow/platform/credential_store.hpp"

#include <string>

namespace wendlow::platform {

Error platform_failure_error(std::string_view detail) {
  return Error("Platform secure storage failure: " + std::string(detail));
}

Error no_storage_access_error(std::string_view detail) {
  return Error("Couldn't access platform secure storage: " + std::string(detail));
}

Error bad_encoding_error() { return Error("Data is not UTF-8 encoded"); }

Error too_long_error(std::string_view attribute, std::size_t limit) {
  return Error("Attribute '" + std::string(attribute) + "' is longer than platform limit of " +
               std::to_string(limit) + " chars");
}

Error invalid_attribute_error(std::string_view attribute, std::string_view reason) {
  return Error("Attribute " + std::string(attribute) + " is invalid: " + std::string(reason));
}

}  // namespace wendlow::platform
