#include "wendlow/api/response.hpp"

#include <array>
#include <boost/json/basic_parser_impl.hpp>
#include <limits>
#include <optional>

namespace wendlow::api {

namespace {

// A streaming handler that reads only the top-level members of an object and remembers which known
// keys it has seen, so that a duplicated key (which a DOM parser would silently collapse) fails the
// whole body.
constexpr std::array<std::string_view, 7> kKeys = {
    "error",    "reason",          "detail", "min_desktop_version", "min_parser_version",
    "sessions", "skipped_conflict"};

struct BodyHandler {
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  IngestResponseBody body;
  std::size_t depth = 0;
  bool top_is_object = false;
  int current = -1;  // index of the known key whose value comes next at depth 1
  bool seen[kKeys.size()] = {};
  std::string key_buf;
  std::string str_buf;

  bool value_at_key() const { return depth == 1 && current >= 0; }
  bool fail(boost::system::error_code& ec) {
    ec = boost::json::error::syntax;
    return false;
  }
  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code& ec) { return top_is_object ? true : fail(ec); }
  bool on_object_begin(boost::system::error_code& ec) {
    if (depth == 0)
      top_is_object = true;
    else if (value_at_key())
      return fail(ec);
    ++depth;
    return true;
  }
  bool on_object_end(std::size_t, boost::system::error_code&) {
    --depth;
    if (depth == 1) current = -1;
    return true;
  }
  bool on_array_begin(boost::system::error_code& ec) {
    if (depth == 0 || value_at_key()) return fail(ec);
    ++depth;
    return true;
  }
  bool on_array_end(std::size_t, boost::system::error_code&) {
    --depth;
    if (depth == 1) current = -1;
    return true;
  }
  bool on_key_part(std::string_view s, std::size_t, boost::system::error_code&) {
    if (depth == 1) key_buf.append(s);
    return true;
  }
  bool on_key(std::string_view s, std::size_t, boost::system::error_code& ec) {
    if (depth != 1) return true;
    key_buf.append(s);
    current = -1;
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (key_buf == kKeys[i]) {
        if (seen[i]) return fail(ec);
        seen[i] = true;
        current = static_cast<int>(i);
      }
    }
    key_buf.clear();
    return true;
  }
  bool on_string_part(std::string_view s, std::size_t, boost::system::error_code&) {
    if (value_at_key()) str_buf.append(s);
    return true;
  }
  bool on_string(std::string_view s, std::size_t, boost::system::error_code& ec) {
    if (depth == 0) return fail(ec);
    if (!value_at_key()) return true;
    str_buf.append(s);
    if (current >= 5) return fail(ec);  // the counts must be integers
    std::optional<std::string>* fields[] = {&body.error, &body.reason, &body.detail,
                                            &body.min_desktop_version, &body.min_parser_version};
    *fields[current] = std::move(str_buf);
    str_buf.clear();
    current = -1;
    return true;
  }
  bool count(std::uint64_t v, boost::system::error_code& ec) {
    if (current < 5 || v > std::numeric_limits<std::uint32_t>::max()) return fail(ec);
    (current == 5 ? body.sessions : body.skipped_conflict) = static_cast<std::uint32_t>(v);
    current = -1;
    return true;
  }
  bool scalar(boost::system::error_code& ec) {  // a number or bool that no known key accepts
    if (depth == 0) return fail(ec);
    return value_at_key() ? fail(ec) : true;
  }
  bool on_number_part(std::string_view, boost::system::error_code&) { return true; }
  bool on_int64(std::int64_t v, std::string_view, boost::system::error_code& ec) {
    if (depth == 0) return fail(ec);
    if (!value_at_key()) return true;
    if (v < 0) return fail(ec);
    return count(static_cast<std::uint64_t>(v), ec);
  }
  bool on_uint64(std::uint64_t v, std::string_view, boost::system::error_code& ec) {
    if (depth == 0) return fail(ec);
    if (!value_at_key()) return true;
    return count(v, ec);
  }
  bool on_double(double, std::string_view, boost::system::error_code& ec) { return scalar(ec); }
  bool on_bool(bool, boost::system::error_code& ec) { return scalar(ec); }
  bool on_null(boost::system::error_code& ec) {
    if (depth == 0) return fail(ec);
    current = depth == 1 ? -1 : current;  // null counts as absent
    return true;
  }
  bool on_comment_part(std::string_view, boost::system::error_code&) { return true; }
  bool on_comment(std::string_view, boost::system::error_code&) { return true; }
};

}  // namespace

IngestResponseBody parse_ingest_response_body(std::string_view text) {
  boost::json::parse_options options;
  options.max_depth = 512;
  boost::json::basic_parser<BodyHandler> parser(options);
  boost::system::error_code ec;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (ec || used != text.size()) return {};
  return std::move(parser.handler().body);
}

ApiError ApiError::unauthorized(std::string reason) {
  ApiError e(Kind::Unauthorized);
  e.reason_ = std::move(reason);
  return e;
}

ApiError ApiError::upgrade_required(UpgradeRequirement requirement) {
  ApiError e(Kind::UpgradeRequired);
  e.upgrade_ = std::move(requirement);
  return e;
}

ApiError ApiError::transport(Error cause) {
  ApiError e(Kind::Transport);
  e.transport_ = std::move(cause);
  return e;
}

ApiError ApiError::unreachable(Error cause) {
  ApiError e = transport(std::move(cause));
  e.unreachable_ = true;
  return e;
}

ApiError ApiError::simple(Kind kind) { return ApiError(kind); }

std::string ApiError::display() const {
  switch (kind_) {
    case Kind::Unauthorized:
      return "unauthorized: " + reason_;
    case Kind::PayloadTooLarge:
      return "payload too large";
    case Kind::InvalidEnvelope:
      return "invalid envelope";
    case Kind::UpgradeRequired:
      return "upgrade required: " + upgrade_.detail;
    case Kind::RateLimited:
      return "rate limited";
    case Kind::SessionClaimUnavailable:
      return "session claim unavailable";
    case Kind::EnqueueFailed:
      return "enqueue failed";
    case Kind::InternalServerError:
      return "internal server error";
    case Kind::Transport:
      return "transport error: " + transport_.outermost();
  }
  return "internal server error";
}

IngestOutcome classify_ingest_response(std::uint16_t status, std::string_view text) {
  using K = ApiError::Kind;
  IngestResponseBody body = parse_ingest_response_body(text);
  switch (status) {
    case 202:
      return IngestAck{body.sessions.value_or(0), body.skipped_conflict.value_or(0)};
    case 400:
      return ApiError::simple(K::InvalidEnvelope);
    case 401:
      return ApiError::unauthorized(body.reason.value_or(""));
    case 413:
      return ApiError::simple(K::PayloadTooLarge);
    case 426:
      return ApiError::upgrade_required({body.detail.value_or(""),
                                         body.min_desktop_version.value_or(""),
                                         body.min_parser_version.value_or("")});
    case 429:
      return ApiError::simple(K::RateLimited);
    case 503:
      if (body.error == "enqueue_failed") return ApiError::simple(K::EnqueueFailed);
      if (body.error == "policy_unavailable") return RetryPolicyUnavailable{};
      if (body.error == "session_claim_unavailable") {
        return ApiError::simple(K::SessionClaimUnavailable);
      }
      return ApiError::simple(K::InternalServerError);
    default:
      return ApiError::simple(K::InternalServerError);
  }
}

}  // namespace wendlow::api
