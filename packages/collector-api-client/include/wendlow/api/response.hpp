#pragma once
// What an answer of the ingest service means, and the errors of the ingest client with their
// display texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "wendlow/platform/error.hpp"

namespace wendlow::api {

struct IngestAck {
  std::uint32_t sessions = 0;
  std::uint32_t skipped_conflict = 0;
};

struct UpgradeRequirement {
  std::string detail;
  std::string min_desktop_version;
  std::string min_parser_version;
};

// The optional fields of an answer body.
struct IngestResponseBody {
  std::optional<std::string> error;
  std::optional<std::string> reason;
  std::optional<std::string> detail;
  std::optional<std::string> min_desktop_version;
  std::optional<std::string> min_parser_version;
  std::optional<std::uint32_t> sessions;
  std::optional<std::uint32_t> skipped_conflict;
};

// Reads an answer body strictly: a body that is not an object, has a wrong-typed or duplicated
// known key, or trailing text counts as having no fields at all.
IngestResponseBody parse_ingest_response_body(std::string_view text);

class ApiError {
 public:
  enum class Kind : std::uint8_t {
    Unauthorized,
    PayloadTooLarge,
    InvalidEnvelope,
    UpgradeRequired,
    RateLimited,
    SessionClaimUnavailable,
    EnqueueFailed,
    InternalServerError,
    Transport,
  };

  static ApiError unauthorized(std::string reason);
  static ApiError upgrade_required(UpgradeRequirement requirement);
  static ApiError transport(Error cause);
  // Transport: the service could not be reached or did not answer on any attempt.
  static ApiError unreachable(Error cause);
  static ApiError simple(Kind kind);  // the kinds without payload

  Kind kind() const { return kind_; }
  // Unauthorized: the reason.
  const std::string& reason() const { return reason_; }
  const UpgradeRequirement& upgrade() const { return upgrade_; }
  // Transport: the wrapped error (message and causes).
  const Error& transport_error() const { return transport_; }

  // The display text, e.g. "unauthorized: bad secret" or "transport error: gzip write".
  std::string display() const;

  // Unauthorized, UpgradeRequired and RateLimited stop a source for the rest of a cycle, and so
  // does a service that could not be reached on any attempt: its next batches would only wait
  // out the same attempts (the next cycle tries again).
  bool stops_source() const {
    return kind_ == Kind::Unauthorized || kind_ == Kind::UpgradeRequired ||
           kind_ == Kind::RateLimited || unreachable_;
  }
  bool unreachable() const { return unreachable_; }

 private:
  explicit ApiError(Kind kind) : kind_(kind) {}
  Kind kind_;
  bool unreachable_ = false;
  std::string reason_;
  UpgradeRequirement upgrade_;
  Error transport_;
};

struct RetryPolicyUnavailable {};

// Accepted, retry after a wait, or failed.
using IngestOutcome = std::variant<IngestAck, RetryPolicyUnavailable, ApiError>;

IngestOutcome classify_ingest_response(std::uint16_t status, std::string_view body);

}  // namespace wendlow::api
