#include "wendlow/api/client.hpp"

#include <curl/curl.h>
#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "retry.hpp"
#include "wendlow/platform/json_writer.hpp"
#include "wendlow/platform/tls_roots.hpp"

namespace wendlow::api {

namespace {

constexpr std::string_view kSecretHeader = "X-Wendlow-Collector-Secret";

struct CurlFailure {
  CURLcode code = CURLE_OK;
  std::string detail;  // curl's error buffer, when it said more than the code's text
  bool invalid_header = false;
};

std::string describe(const CurlFailure& f) {
  if (f.invalid_header) {
    return "the collector secret is not a valid header value; kind=request";
  }
  return describe_transport_error(static_cast<int>(f.code), f.detail);
}

struct Response {
  long status = 0;
  std::string body;
  std::string content_type;
  bool body_failed = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto& body = *static_cast<std::string*>(user);
  // Beyond the cap the transfer is ended (a short count makes curl stop) and the answer counts as
  // one whose body did not arrive.
  if (size * n > kMaxAnswerBodyBytes - body.size()) return 0;
  body.append(data, size * n);
  return size * n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A non-zero answer aborts the transfer: how an abandoned call stops at once.
  return static_cast<std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

bool valid_header_value(std::string_view v) {
  for (const unsigned char c : v) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

class IngestClient::Connections {
 public:
  Connections() = default;
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;
  ~Connections() {
    for (CURL* h : idle_) curl_easy_cleanup(h);
  }

  // A handle for one transfer, used by the caller alone until it is given back: an idle one with
  // its options cleared (its open connection and caches stay), or a new one; none when curl
  // cannot make one.
  CURL* take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        CURL* h = idle_.back();
        idle_.pop_back();
        curl_easy_reset(h);
        return h;
      }
    }
    return curl_easy_init();
  }
  void give_back(CURL* h) {
    std::lock_guard lock(mu_);
    idle_.push_back(h);
  }

 private:
  std::mutex mu_;
  std::vector<CURL*> idle_;
};

IngestClient::IngestClient(IngestClientConfig config)
    : config_(std::move(config)), connections_(std::make_shared<Connections>()) {}

namespace {

// A transfer handle taken from the client's connections for one transfer, given back after it.
class LeasedHandle {
 public:
  explicit LeasedHandle(IngestClient::Connections& pool) : pool_(pool), h_(pool.take()) {}
  ~LeasedHandle() {
    if (h_) pool_.give_back(h_);
  }
  LeasedHandle(const LeasedHandle&) = delete;
  LeasedHandle& operator=(const LeasedHandle&) = delete;
  CURL* get() const { return h_; }

 private:
  IngestClient::Connections& pool_;
  CURL* h_;
};

// One POST. Either a response (possibly with a body that failed to arrive whole) or a send failure.
std::variant<Response, CurlFailure> send_once(const IngestClient& client, const std::string& url,
                                              const std::string& gzip, std::stop_token& stop) {
  const IngestClientConfig& config = client.config();
  if (!valid_header_value(config.collector_secret)) {
    CurlFailure f;
    f.invalid_header = true;
    return f;
  }
  // The URL must be absolute: curl would otherwise guess a scheme for text like "host/path" and
  // send the secret to wherever that guess leads.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed) return CurlFailure{CURLE_OUT_OF_MEMORY, {}};
  if (const CURLUcode uc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
      uc != CURLUE_OK) {
    return CurlFailure{CURLE_URL_MALFORMAT, std::string("invalid URL: ") + curl_url_strerror(uc)};
  }

  LeasedHandle curl(client.connections());
  if (!curl.get()) return CurlFailure{CURLE_FAILED_INIT, {}};

  // "Name: " with nothing but blanks after it would make curl drop the header; "Name;" sends it
  // with an empty value, which is what such a value reads as on the wire anyway.
  std::string secret_header = config.collector_secret.find_first_not_of(" \t") == std::string::npos
                                  ? std::string(kSecretHeader) + ";"
                                  : std::string(kSecretHeader) + ": " + config.collector_secret;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, secret_header.c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Content-Encoding: gzip");
  headers = curl_slist_append(headers, "Expect:");  // no 100-continue round trip
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_guard(headers,
                                                                           curl_slist_free_all);
  // The header line held the secret; do not leave it lying in freed memory longer than needed.
  std::fill(secret_header.begin(), secret_header.end(), '\0');

  Response response;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_CURLU, parsed.get());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // the secret must never travel elsewhere
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (platform::trusted_roots_in_system_store()) {
    curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  }
  // Plain http is allowed to a loopback address only, and there it must stay: a proxy from the
  // environment would carry the secret off the machine in clear text. https keeps the user's
  // proxy settings, as the proxy sees only the tunnel.
  if (char* scheme = nullptr;
      curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme != nullptr) {
    if (std::string_view(scheme) != "https") curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_free(scheme);
  }
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, gzip.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(gzip.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(config.request_timeout.count()));
  if (config.low_speed_bytes_per_s > 0) {
    // curl counts the sustained time in whole seconds.
    const auto secs = std::max<long>(
        1,
        static_cast<long>(std::chrono::ceil<std::chrono::seconds>(config.low_speed_time).count()));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(config.low_speed_bytes_per_s));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, secs);
  }
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &stop);

  const CURLcode rc = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  if (rc != CURLE_OK && response.status == 0) {
    return CurlFailure{rc, errbuf};
  }
  if (rc != CURLE_OK) response.body_failed = true;  // the status arrived, the body did not
  const char* ct = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct)
    response.content_type = ct;
  return response;
}

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Sleeps for `delay`, returning within a few milliseconds of a stop request. It looks at the
// token between short sleeps rather than waiting on it: a condition variable's wait on a stop
// token ends by removing a stop callback, and when that callback is still running on the stopping
// thread, the removal waits on a libstdc++ semaphore whose wake-up mingw-w64's build can lose,
// which left the upload thread, and the cycle that joins it, waiting for good.
void interruptible_sleep(std::chrono::milliseconds delay, const std::stop_token& stop) {
  constexpr std::chrono::milliseconds kLookEvery{10};
  const auto end = std::chrono::steady_clock::now() + delay;
  while (!stop.stop_requested()) {
    const auto left = end - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kLookEvery));
  }
}

Result<std::string> gzip_level6(std::string_view data) {
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> c(
      libdeflate_alloc_compressor(6), libdeflate_free_compressor);
  if (!c) return Error("cannot allocate compressor").context("gzip write");
  // Compressed into a buffer that is not cleared first: the bound is about the input's size,
  // and the stream only a part of it.
  const std::size_t bound = libdeflate_gzip_compress_bound(c.get(), data.size());
  const std::unique_ptr<char[]> buffer(new char[bound]);
  const std::size_t n =
      libdeflate_gzip_compress(c.get(), data.data(), data.size(), buffer.get(), bound);
  if (n == 0) return Error("output does not fit").context("gzip finish");
  return std::string(buffer.get(), n);
}

}  // namespace

std::string describe_transport_error(int code, std::string_view detail) {
  const auto c = static_cast<CURLcode>(code);
  const std::string generic = curl_easy_strerror(c);
  std::vector<std::string> parts;
  parts.push_back(detail.empty() ? generic : std::string(detail));
  std::vector<std::string_view> kinds;
  if (c == CURLE_OPERATION_TIMEDOUT) kinds.push_back("timeout");
  if (c == CURLE_COULDNT_CONNECT || c == CURLE_COULDNT_RESOLVE_HOST ||
      c == CURLE_COULDNT_RESOLVE_PROXY || c == CURLE_SSL_CONNECT_ERROR ||
      c == CURLE_PEER_FAILED_VERIFICATION) {
    kinds.push_back("connect");
  }
  if (c == CURLE_URL_MALFORMAT || c == CURLE_UNSUPPORTED_PROTOCOL || c == CURLE_SEND_ERROR ||
      c == CURLE_FAILED_INIT) {
    kinds.push_back("request");
  }
  if (c == CURLE_RECV_ERROR || c == CURLE_PARTIAL_FILE || c == CURLE_WRITE_ERROR ||
      c == CURLE_BAD_CONTENT_ENCODING) {
    kinds.push_back("body");
  }
  if (!kinds.empty()) {
    std::string k = "kind=";
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      if (i) k += ",";
      k += kinds[i];
    }
    parts.push_back(std::move(k));
  }
  // curl's own text often ends with the cause already; it is not said twice.
  if (!detail.empty() && detail.find(generic) == std::string_view::npos) {
    parts.push_back("caused by: " + generic);
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += "; ";
    out += parts[i];
  }
  return out;
}

Result<IngestClient> build_http_client(IngestClientConfig config) {
  global_init_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> probe(curl_easy_init(), curl_easy_cleanup);
  if (!probe) return Error("curl_easy_init failed").context("build http client");
  return IngestClient(std::move(config));
}

namespace {

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // A dotted IPv4 address in 127.0.0.0/8: four decimal parts of at most three digits.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::size_t digits = 0;
  for (const char c : host) {
    if (c == '.') {
      if (digits == 0) return false;
      ++parts, digits = 0;
    } else if (c >= '0' && c <= '9') {
      if (++digits > 3) return false;
    } else {
      return false;
    }
  }
  return parts == 3 && digits > 0;
}

}  // namespace

namespace {

struct UrlParts {
  bool parsed = false;
  std::string scheme, host;
};

UrlParts url_parts(std::string_view url) {
  UrlParts out;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  const std::string text(url);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return out;
  }
  auto part = [&](CURLUPart which) {
    char* value = nullptr;
    std::string got;
    if (curl_url_get(parsed.get(), which, &value, 0) == CURLUE_OK && value) got = value;
    curl_free(value);
    return got;
  };
  out.parsed = true;
  out.scheme = part(CURLUPART_SCHEME);
  out.host = part(CURLUPART_HOST);
  return out;
}

Error clear_text_refused(const UrlParts& url) {
  return Error(
      "the collector secret never travels in clear text: the ingest URL must use https "
      "(plain http only to a loopback address), not " +
      url.scheme + "://" + url.host);
}

}  // namespace

Status check_ingest_url(std::string_view url) {
  const UrlParts parts = url_parts(url);
  if (!parts.parsed) return Error("the ingest URL is not an absolute URL");
  if (parts.scheme == "https") return {};
  if (parts.scheme == "http" && is_loopback_host(parts.host)) return {};
  return clear_text_refused(parts);
}

std::string ingest_url(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return std::string(base_url) + "/v1/ingest";
}

std::chrono::milliseconds backoff_delay(std::chrono::milliseconds base, std::uint32_t attempt) {
  const auto base_ms = static_cast<unsigned __int128>(base.count() < 0 ? 0 : base.count());
  const unsigned __int128 factor =
      attempt < 32 ? (static_cast<unsigned __int128>(1) << attempt) : 4294967295u;
  const unsigned __int128 delay = base_ms * factor;
  return std::chrono::milliseconds(delay > 30000 ? 30000 : static_cast<std::int64_t>(delay));
}

std::string ingest_envelope_json(const IngestBatch& batch) {
  platform::StringSink sink;
  std::size_t text_bytes = 0;
  for (const auto& list : batch.fact_texts.lists) {
    for (const auto& text : list) text_bytes += text.size() + 1;
  }
  sink.out.reserve(4096 + text_bytes);
  platform::JsonObjectWriter json(sink);
  json.begin_object()
      .key("batch")
      .begin_object()
      .field("source", parser::to_text(batch.source))
      .field("collector_batch_id", batch.collector_batch_id)
      .field("desktop_version", batch.desktop_version)
      .field("parser_version", batch.parser_version)
      .end_object()
      .key("facts")
      .value_with([&](auto& s) { parser::serialize_facts(batch.facts, batch.fact_texts, s); })
      .end_object();
  return std::move(sink.out);
}

PostResult post_batch(const IngestClient& client, const IngestBatch& batch, std::stop_token stop) {
  const IngestClientConfig& config = client.config();
  const std::string url = ingest_url(config.base_url);
  std::string json = ingest_envelope_json(batch);
  // Compression comes first and its failure wins; then both forms must fit the limit.
  auto gzip = gzip_level6(json);
  if (!gzip) return ApiError::transport(std::move(gzip).error());
  if (json.size() > kMaxBodyBytes || gzip->size() > kMaxBodyBytes) {
    return ApiError::simple(ApiError::Kind::PayloadTooLarge);
  }
  json = std::string();  // only the compressed bytes are needed from here on

  // Plain http to anything but a loopback address is refused before any attempt: no retry can
  // make the address safe. (A URL that does not parse, or another scheme, fails every attempt
  // as a send failure, since the transfer itself refuses it.)
  if (const UrlParts parts = url_parts(url);
      parts.parsed && parts.scheme == "http" && !is_loopback_host(parts.host)) {
    return ApiError::unreachable(clear_text_refused(parts));
  }

  for (std::uint32_t attempt = 0;; ++attempt) {
    if (stop.stop_requested()) return ApiError::transport(Error("abandoned"));
    auto sent = send_once(client, url, *gzip, stop);
    if (auto* failure = std::get_if<CurlFailure>(&sent)) {
      if (attempt < config.max_retries) {
        interruptible_sleep(backoff_delay(config.retry_base_delay, attempt), stop);
        continue;
      }
      return ApiError::unreachable(Error("http send failed: " + describe(*failure)));
    }
    auto& response = std::get<Response>(sent);
    const std::string text = response.body_failed
                                 ? std::string("{}")
                                 : decode_response_text(response.body, response.content_type);
    IngestOutcome outcome =
        classify_ingest_response(static_cast<std::uint16_t>(response.status), text);
    if (auto* ack = std::get_if<IngestAck>(&outcome)) return *ack;
    if (auto* err = std::get_if<ApiError>(&outcome)) return std::move(*err);
    // Policy unavailable: the same bytes again after a wait.
    if (attempt < config.max_retries) {
      interruptible_sleep(backoff_delay(config.retry_base_delay, attempt), stop);
      continue;
    }
    return ApiError::transport(
        Error("policy_unavailable after " + std::to_string(attempt + 1) + " attempts"));
  }
}

}  // namespace wendlow::api
