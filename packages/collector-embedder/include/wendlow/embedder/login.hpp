#pragma once
// The browser sign-in: binds this collector to an organisation.
//
// `run_browser_login` listens on 127.0.0.1 (a port the OS picks), opens the backend's
// "/collector/authorize" page in the default browser with `redirect_uri` and a fresh `state`, and
// waits up to 300 seconds for the browser to come back to "/callback". A callback that is not for
// this attempt (another path, a missing or wrong `state`) is answered 404 and the wait goes on.
// A callback for this attempt ends it: `error` rejects the sign-in, otherwise `secret`, `org_id`,
// `collector_id`, `expires_at` and `convex_url` must all be present (an empty value counts).
//
// On success the secret goes to the credential store and the record to "connection.json" in the
// state directory, both before the browser is told "Wendlow connected."; when storing fails the
// browser gets the failure page and the sign-in ends with the storing error. The collector secret
// is never written to the log, the output or a page.
//
// Errors: "bind loopback listener: {why}", "login timed out after {n}s", "wait for browser
// callback" over the listener's failure, "parse callback url" over the URL parser's message,
// "login rejected: {error}", "callback missing required fields", "callback expires_at not an
// integer", or the error of resolving the state directory, storing the secret or writing the
// record.

#include <chrono>
#include <iosfwd>
#include <string>
#include <string_view>
#include <variant>

#include "wendlow/embedder/connection.hpp"
#include "wendlow/platform/credential_store.hpp"
#include "wendlow/platform/error.hpp"
#include "wendlow/platform/opener.hpp"
#include "wendlow/platform/random.hpp"

namespace wendlow::embedder {

inline constexpr std::chrono::milliseconds kLoginTimeout = std::chrono::seconds(300);

// The pages the browser is shown at the end of an attempt.
inline constexpr std::string_view kLoginSuccessPage =
    "<h2>Wendlow connected.</h2><p>You can close this tab and return to Wendlow.</p>";
inline constexpr std::string_view kLoginFailurePage =
    "<h2>Login failed.</h2><p>Return to Wendlow for details.</p>";

// What a sign-in uses of the machine. Every member left empty means the real one.
struct LoginOptions {
  platform::CredentialStore* store = nullptr;  // the OS credential store
  platform::UrlOpener* opener = nullptr;       // the system's default-browser opener
  platform::RandomSource random;               // platform::fill_os_random
  std::ostream* out = nullptr;                 // standard output
  std::chrono::milliseconds timeout = kLoginTimeout;
};

// The attempt broke down instead of ending with a result: the random source failed ("OS RNG for
// login state nonce: {why}") or a library threw. The caller reports it as a fault of the sign-in
// task, not as a sign-in error.
struct LoginFault {
  std::string message;
};

// The new connection, the sign-in's error, or a fault.
using LoginResult = std::variant<Connection, Error, LoginFault>;

// Blocks until the attempt ends (at most `timeout` of waiting, plus the storing). The listener is
// closed on every way out. The stored `ingest_url` is `ingest_url` unchanged, never a value of
// the callback.
LoginResult run_browser_login(std::string_view convex_site_url, std::string_view ingest_url,
                              const LoginOptions& options = {});

// Every byte of `text` except ASCII letters, digits and "-", ".", "_", "~" as "%XX" (upper-case
// hex).
std::string percent_encode(std::string_view text);

// "{site}/collector/authorize?redirect_uri={enc}&state={enc}", every trailing "/" of the site
// removed first.
std::string authorize_url(std::string_view convex_site_url, std::string_view redirect_uri,
                          std::string_view state);

}  // namespace wendlow::embedder
