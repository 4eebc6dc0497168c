#pragma once
// The ingest client: one assembled batch to one gzip JSON POST, with bounded retries.

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "wendlow/api/batch.hpp"
#include "wendlow/api/response.hpp"
#include "wendlow/platform/error.hpp"

namespace wendlow::api {

struct IngestClientConfig {
  std::string base_url;
  std::string collector_secret;
  std::chrono::milliseconds request_timeout{120000};
  std::chrono::milliseconds retry_base_delay{250};
  std::uint32_t max_retries = 3;
  // A transfer whose speed stays below `low_speed_bytes_per_s` for `low_speed_time` is aborted
  // (a send failure): a service that accepts connections and never answers costs this long per
  // attempt, not the whole request timeout.
  std::uint32_t low_speed_bytes_per_s = 1024;
  std::chrono::milliseconds low_speed_time{30000};
};

inline constexpr std::size_t kMaxBodyBytes = 10485760;  // 10 MiB, JSON text and gzip form alike

// The most of an answer's body that is read: the classifier needs only a short JSON object. A
// longer body is not read on; the answer is then classified by its status alone.
inline constexpr std::size_t kMaxAnswerBodyBytes = 65536;

class IngestClient {
 public:
  explicit IngestClient(IngestClientConfig config);
  const IngestClientConfig& config() const { return config_; }

  // The transfer handles not in use, each keeping its connection open for a later post to the
  // same service, so posts after the first skip the connect and the TLS handshake. Shared by
  // copies of the client; safe to use from several threads.
  class Connections;
  Connections& connections() const { return *connections_; }

 private:
  IngestClientConfig config_;
  std::shared_ptr<Connections> connections_;
};

Result<IngestClient> build_http_client(IngestClientConfig config);

using PostResult = std::variant<IngestAck, ApiError>;

// Posts one batch. Safe to call from several threads at once on one client. A stop request
// abandons the call where it is (a transfer is aborted, a wait cut short) and the result is then
// meaningless.
PostResult post_batch(const IngestClient& client, const IngestBatch& batch,
                      std::stop_token stop = {});

// The request body before compression: {"batch":{...},"facts":{...}}.
std::string ingest_envelope_json(const IngestBatch& batch);

// Whether the collector secret may be sent to `url`: an absolute https URL, or plain http only to
// a loopback address (127.0.0.0/8, [::1] or localhost: tests and local development). Fails with
// a text naming what is wrong otherwise; checked at sign-in and before every upload.
Status check_ingest_url(std::string_view url);

// "{base without trailing slashes}/v1/ingest".
std::string ingest_url(std::string_view base_url);

// The wait before the attempt after `attempt`: base * 2^attempt, at most 30 s.
std::chrono::milliseconds backoff_delay(std::chrono::milliseconds base, std::uint32_t attempt);

// The body of an answer as text: charset from Content-Type (UTF-8 by default), a byte-order mark
// overriding it, malformed sequences as U+FFFD.
std::string decode_response_text(std::string_view body, std::string_view content_type);

}  // namespace wendlow::api
