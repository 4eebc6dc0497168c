#pragma once
// Where this system keeps the certificate authorities its HTTPS clients trust.

namespace wendlow::platform {

// True on Windows, whose trusted roots live in the system's certificate store, which a client on
// OpenSSL reads only when told to (curl: CURLSSLOPT_NATIVE_CA); false on Linux, where OpenSSL
// reads the system's CA bundle by itself.
bool trusted_roots_in_system_store();

}  // namespace wendlow::platform
