#include "wendlow/embedder/login.hpp"

#include <array>
#include <cstdint>
#include <exception>
#include <iostream>
#include <map>
#include <optional>
#include <span>

#include "callback_listener.hpp"
#include "callback_url.hpp"
#include "wendlow/api/client.hpp"
#include "wendlow/embedder/secret_store.hpp"
#include "wendlow/embedder/state_dir.hpp"

namespace wendlow::embedder {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kCallbackPath = "/callback";
constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kPlain = "text/plain; charset=UTF-8";

ListenerAnswer not_found() { return {404, std::string(kPlain), ""}; }
ListenerAnswer dropped() { return {500, "", ""}; }
ListenerAnswer bad_request() { return {400, std::string(kPlain), ""}; }
ListenerAnswer failure_page() { return {400, std::string(kHtml), std::string(kLoginFailurePage)}; }
ListenerAnswer success_page() { return {200, std::string(kHtml), std::string(kLoginSuccessPage)}; }

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const auto b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

// Whole seconds as a plain number ("300"); a shorter time keeps its milliseconds ("0.25").
std::string seconds_text(std::chrono::milliseconds timeout) {
  const auto ms = timeout.count();
  std::string text = std::to_string(ms / 1000);
  if (const auto rest = ms % 1000; rest != 0) {
    std::string frac = std::to_string(1000 + rest).substr(1);
    while (frac.back() == '0') frac.pop_back();
    text += "." + frac;
  }
  return text;
}

Error timed_out(std::chrono::milliseconds timeout) {
  return Error("login timed out after " + seconds_text(timeout) + "s");
}

// What one request means for the attempt.
struct Handling {
  enum class Kind { kKeepWaiting, kEnd, kSucceeded } kind;
  ListenerAnswer answer;                 // sent at once, except for kSucceeded
  std::optional<Error> error;            // kEnd
  std::optional<Connection> connection;  // kSucceeded
  std::string secret;                    // kSucceeded
};

Handling keep_waiting() { return {Handling::Kind::kKeepWaiting, not_found(), {}, {}, {}}; }
Handling end(ListenerAnswer answer, Error error) {
  return {Handling::Kind::kEnd, std::move(answer), std::move(error), {}, {}};
}

// The text with its control characters (C0, DEL and C1) written as "\xNN", so that a callback
// cannot forge lines or terminal sequences in what is printed or logged.
std::string escape_controls(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // C1 controls are U+0080 to U+009F: the two bytes C2 80 to C2 9F in UTF-8.
    const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c < 0x20 || c == 0x7F || c == '\\' || c1) {
      const auto escaped = c1 ? static_cast<unsigned char>(text[++i]) : c;
      out += "\\x";
      out += kHex[escaped >> 4];
      out += kHex[escaped & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

Handling handle_request(std::string_view target, std::string_view state,
                        std::string_view ingest_url) {
  auto url = parse_callback_target(target);
  // A stray local request with a target that does not parse is answered and ignored: only the
  // browser's callback for this attempt may end the sign-in.
  if (!url) return {Handling::Kind::kKeepWaiting, bad_request(), {}, {}, {}};
  if (url->path != kCallbackPath) return keep_waiting();

  const auto query = decode_form_query(url->query.value_or(""));
  const auto given_state = query.find("state");
  if (given_state == query.end() || !same_state(given_state->second, state)) {
    return keep_waiting();
  }
  if (const auto error = query.find("error"); error != query.end()) {
    return end(failure_page(), Error("login rejected: " + escape_controls(error->second)));
  }
  std::array<std::string, 5> fields;
  const std::array<std::string_view, 5> names = {"secret", "org_id", "collector_id", "expires_at",
                                                 "convex_url"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto it = query.find(std::string(names[i]));
    if (it == query.end()) return end(failure_page(), Error("callback missing required fields"));
    fields[i] = it->second;
  }
  const auto expires_at = parse_expires_at(fields[3]);
  if (!expires_at) return end(dropped(), Error("callback expires_at not an integer"));

  Handling success{Handling::Kind::kSucceeded, {}, {}, {}, {}};
  success.secret = std::move(fields[0]);
  success.connection = Connection{std::move(fields[1]), std::move(fields[2]), std::move(fields[4]),
                                  std::string(ingest_url), *expires_at};
  return success;
}

// The secret first, then the record, so a record never names a secret that was not stored.
Status store_sign_in(platform::CredentialStore& store, const Connection& connection,
                     std::string_view secret) {
  auto dir = state_dir();
  if (!dir) return std::move(dir).error();
  if (auto st = ensure_state_dirs(*dir); !st) return st;
  if (auto st = store_collector_secret(store, connection.org_id, secret); !st) return st;
  return save_connection(*dir, connection);
}

LoginResult run_attempt(std::string_view convex_site_url, std::string_view ingest_url,
                        const LoginOptions& options) {
  // The secret this sign-in obtains must never travel in clear text later: refuse an ingest URL
  // it would be sent to that way before anything starts. (An empty one is resolved from the
  // deployment when syncing, and checked there.)
  if (!ingest_url.empty()) {
    if (auto allowed = api::check_ingest_url(ingest_url); !allowed) {
      return std::move(allowed).error().context("refuse ingest url");
    }
  }
  CallbackListener listener;
  if (auto st = listener.open(); !st) {
    return std::move(st).error().context("bind loopback listener");
  }
  const std::string redirect_uri =
      "http://127.0.0.1:" + std::to_string(listener.port()) + std::string(kCallbackPath);

  std::array<std::uint8_t, 16> nonce{};
  const platform::RandomSource& random = options.random;
  Status drawn = random ? random(nonce) : platform::fill_os_random(nonce);
  if (!drawn) return LoginFault{"OS RNG for login state nonce: " + drawn.error().what()};
  const std::string state = hex_lower(nonce);

  const std::string url = authorize_url(convex_site_url, redirect_uri, state);
  std::ostream& out = options.out != nullptr ? *options.out : std::cout;
  out << "Opening your browser to sign in...\n"
      << "If it doesn't open, visit:\n"
      << "  " << url << "\n\n"
      << std::flush;

  platform::UrlOpener& opener =
      options.opener != nullptr ? *options.opener : platform::system_url_opener();
  (void)opener.open_url(url);  // the printed URL is the way on when no browser opens

  const auto deadline = SteadyClock::now() + options.timeout;
  for (;;) {
    if (SteadyClock::now() >= deadline) return timed_out(options.timeout);
    auto next = listener.next_request(deadline);
    if (!next) return std::move(next).error().context("wait for browser callback");
    if (!*next) return timed_out(options.timeout);
    const ListenerRequest& request = **next;

    Handling handling = handle_request(request.target, state, ingest_url);
    switch (handling.kind) {
      case Handling::Kind::kKeepWaiting:
        listener.answer(request.id, std::move(handling.answer));
        continue;
      case Handling::Kind::kEnd:
        listener.answer(request.id, std::move(handling.answer));
        return std::move(*handling.error);
      case Handling::Kind::kSucceeded: {
        // The browser is told "connected" only once the secret and the record are stored.
        platform::CredentialStore& store =
            options.store != nullptr ? *options.store : platform::os_credential_store();
        Status stored = store_sign_in(store, *handling.connection, handling.secret);
        if (!stored) {
          listener.answer(request.id, failure_page());
          return std::move(stored).error();
        }
        listener.answer(request.id, success_page());
        return std::move(*handling.connection);
      }
    }
  }
}

}  // namespace

LoginResult run_browser_login(std::string_view convex_site_url, std::string_view ingest_url,
                              const LoginOptions& options) {
  try {
    return run_attempt(convex_site_url, ingest_url, options);
  } catch (const std::exception& e) {
    return LoginFault{e.what()};
  }
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string authorize_url(std::string_view convex_site_url, std::string_view redirect_uri,
                          std::string_view state) {
  while (!convex_site_url.empty() && convex_site_url.back() == '/')
    convex_site_url.remove_suffix(1);
  return std::string(convex_site_url) +
         "/collector/authorize?redirect_uri=" + percent_encode(redirect_uri) +
         "&state=" + percent_encode(state);
}

}  // namespace wendlow::embedder
