#include "http.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "wendlow/platform/tls_roots.hpp"

namespace wendlow::updater {
namespace {

struct Transfer {
  std::uint64_t max_bytes = 0;
  bool too_large = false;
  std::string body;
  std::string reason;
  const std::function<void(std::size_t, std::uint64_t)>* on_chunk = nullptr;
  CURL* curl = nullptr;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->body.size() + n > t->max_bytes) {
    t->too_large = true;
    return 0;  // aborts the transfer
  }
  t->body.append(data, n);
  if (t->on_chunk != nullptr && *t->on_chunk) {
    curl_off_t total = 0;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    (*t->on_chunk)(n, total > 0 ? static_cast<std::uint64_t>(total) : 0);
  }
  return n;
}

// Keeps the reason phrase of the (last) status line: "HTTP/1.1 404 Not Found".
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t->reason.clear();
    const auto first = line.find(' ');
    const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second != std::string_view::npos) {
      auto reason = line.substr(second + 1);
      while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) {
        reason.remove_suffix(1);
      }
      if (reason.size() <= 100) t->reason = std::string(reason);
    }
  }
  return n;
}

std::string_view standard_reason(long status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 410:
      return "Gone";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return {};
  }
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

bool is_https_url(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    const char c = url[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kScheme[i]) return false;
  }
  return true;
}

std::string printable_url(std::string_view url) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F || c == '\\') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

namespace {

using ParsedUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// The URL parsed once; the transfer is then handed this very parse, so what was checked is what is
// fetched.
Result<ParsedUrl> parse_update_url(std::string_view url) {
  for (const char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F) {
      return Error("the update URL holds a control character or blank: " + printable_url(url));
    }
  }
  // "https://" and then the host: the parser would also take "https:///host" or "https:host".
  if (!is_https_url(url)) return Error("the update URL is not an HTTPS URL: " + printable_url(url));
  if (url[8] == '/' || url[8] == '\\') {
    return Error("the update URL names no host: " + printable_url(url));
  }
  ParsedUrl parsed(curl_url(), &curl_url_cleanup);
  if (!parsed) return Error("the update URL could not be parsed");
  const std::string text(url);
  if (const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0);
      rc != CURLUE_OK) {
    return Error("the update URL is not a valid URL (" + std::string(curl_url_strerror(rc)) +
                 "): " + printable_url(url));
  }
  auto part = [&](CURLUPart which) {
    char* value = nullptr;
    std::string got;
    if (curl_url_get(parsed.get(), which, &value, 0) == CURLUE_OK && value != nullptr) got = value;
    curl_free(value);
    return got;
  };
  if (part(CURLUPART_SCHEME) != "https") {
    return Error("the update URL is not an HTTPS URL: " + printable_url(url));
  }
  if (part(CURLUPART_HOST).empty()) {
    return Error("the update URL names no host: " + printable_url(url));
  }
  return parsed;
}

}  // namespace

Status check_update_url(std::string_view url) {
  auto parsed = parse_update_url(url);
  if (!parsed) return std::move(parsed).error();
  return {};
}

std::string http_status_text(long status, std::string_view server_reason) {
  auto reason = standard_reason(status);
  if (reason.empty()) reason = server_reason;
  std::string out = std::to_string(status);
  if (!reason.empty()) out += " " + std::string(reason);
  return out;
}

Result<HttpAnswer> https_get(std::string_view url, std::string_view accept,
                             const HttpLimits& limits,
                             const std::function<void(std::size_t, std::uint64_t)>& on_chunk,
                             HttpFailure* failure) {
  if (failure != nullptr) *failure = HttpFailure::kOther;
  auto parsed = parse_update_url(url);
  if (!parsed) return std::move(parsed).error();
  init_curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return Error("the HTTP client could not be initialised");
  const std::string accept_header = "Accept: " + std::string(accept);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, accept_header.c_str()), &curl_slist_free_all);

  Transfer t;
  t.max_bytes = limits.max_bytes;
  t.on_chunk = &on_chunk;
  t.curl = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_CURLU, parsed->get());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string ca_file = limits.test_ca_file ? limits.test_ca_file->string() : std::string();
  if (limits.test_ca_file) {
    curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
  } else if (platform::trusted_roots_in_system_store()) {
    curl_easy_setopt(c, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  }
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect_time_limit.count()));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes_per_second);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
  if (limits.total_time_limit) {
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_time_limit->count()));
  }
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, "wendlow-desktop-updater");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);

  const auto started = std::chrono::steady_clock::now();
  const CURLcode rc = curl_easy_perform(c);
  if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    return Error("the answer is larger than the limit of " + std::to_string(limits.max_bytes) +
                 " bytes");
  }
  if (rc == CURLE_OPERATION_TIMEDOUT && failure != nullptr) {
    // Both limits end the transfer with this code; the total time tells them apart.
    // A connection that never came about keeps curl's own text. Otherwise the low-speed limit can
    // only have ended a transfer that ran for its whole window; one that ended sooner, or at the
    // total limit, met the total limit.
    double connected = 0;
    curl_easy_getinfo(c, CURLINFO_CONNECT_TIME, &connected);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const bool total = limits.total_time_limit &&
                       (elapsed < limits.low_speed_time ||
                        elapsed + std::chrono::milliseconds(100) >= *limits.total_time_limit);
    if (connected > 0) *failure = total ? HttpFailure::kTotalTimeExceeded : HttpFailure::kTooSlow;
  }
  if (rc != CURLE_OK) {
    std::string text = "update request failed: ";
    text += errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
    return Error(std::move(text));
  }
  HttpAnswer answer;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.status_text = http_status_text(answer.status, t.reason);
  answer.body = std::move(t.body);
  return answer;
}

}  // namespace wendlow::updater
