#include "fake_ingest.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>

namespace wendlow::testing {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

using platform::LoopbackSocket;
using platform::SocketWait;

// Waits for room as often as the socket's buffer is full.
bool send_all(const LoopbackSocket& socket, std::string_view data) {
  while (!data.empty()) {
    auto sent = platform::send_some(socket, data);
    if (!sent.ok()) return false;
    if (*sent == 0) {
      SocketWait wait{&socket, true};
      if (!platform::wait_for_sockets({&wait, 1}, std::chrono::milliseconds(50)).ok()) return false;
      continue;
    }
    data.remove_prefix(*sent);
  }
  return true;
}

const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 202:
      return "Accepted";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 413:
      return "Payload Too Large";
    case 426:
      return "Upgrade Required";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

}  // namespace

std::string RecordedRequest::header(std::string_view name) const {
  const std::string want = lower(name);
  for (const auto& [k, v] : headers) {
    if (lower(k) == want) return v;
  }
  return "";
}

FakeIngestServer::FakeIngestServer(Script script) : script_(std::move(script)) {
  auto listening = platform::listen_on_loopback();
  if (!listening.ok()) throw std::runtime_error("listen on 127.0.0.1: " + listening.error().what());
  listener_ = std::move(listening->socket);
  port_ = listening->port;
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeIngestServer::~FakeIngestServer() {
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  listener_.close();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
}

void FakeIngestServer::set_script(Script script) {
  std::lock_guard lock(mu_);
  script_ = std::move(script);
}

std::vector<RecordedRequest> FakeIngestServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::size_t FakeIngestServer::request_count() const {
  std::lock_guard lock(mu_);
  return requests_.size();
}

bool FakeIngestServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

void FakeIngestServer::accept_loop() {
  while (!stopping_) {
    SocketWait wait{&listener_};
    if (!platform::wait_for_sockets({&wait, 1}, std::chrono::milliseconds(50)).ok() ||
        !wait.ready) {
      continue;
    }
    auto accepted = platform::accept_connection(listener_);
    if (!accepted.ok() || !*accepted) continue;
    ++connections_accepted_;
    auto connection = std::make_shared<LoopbackSocket>(std::move(**accepted));
    std::lock_guard lock(mu_);
    workers_.emplace_back([this, connection] { serve(*connection); });
  }
}

void FakeIngestServer::serve(LoopbackSocket& connection) {
  std::string data;
  char buf[65536];
  const std::function<bool()> read_more = [&]() -> bool {
    while (!stopping_) {
      SocketWait wait{&connection};
      if (!platform::wait_for_sockets({&wait, 1}, std::chrono::milliseconds(50)).ok()) return false;
      if (!wait.ready) continue;
      auto got = platform::receive_some(connection, buf);
      if (!got.ok() || got->ended) return false;
      if (got->would_block) continue;
      data.append(buf, got->bytes);
      return true;
    }
    return false;
  };
  // One request after the other while the connection is kept alive.
  for (bool more = true; more;) {
    more = serve_one(connection, data, read_more);
  }
  platform::shutdown_sending(connection);
  connection.close();
}

bool FakeIngestServer::serve_one(LoopbackSocket& connection, std::string& data,
                                 const std::function<bool()>& read_more) {
  std::size_t header_end = std::string::npos;
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (!read_more()) return false;
  }
  RecordedRequest req;
  std::string_view head(data.data(), header_end);
  std::size_t line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  const std::size_t sp1 = request_line.find(' ');
  const std::size_t sp2 = request_line.find(' ', sp1 + 1);
  req.method = std::string(request_line.substr(0, sp1));
  req.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
  std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    std::size_t e = head.find("\r\n", pos);
    if (e == std::string_view::npos) e = head.size();
    std::string_view line = head.substr(pos, e - pos);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      req.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    pos = e + 2;
  }
  const std::size_t length =
      static_cast<std::size_t>(std::atoll(req.header("Content-Length").c_str()));
  bool whole = true;
  while (data.size() - (header_end + 4) < length) {
    if (!read_more()) {
      whole = false;
      break;
    }
  }
  if (keep_bodies_) req.body = data.substr(header_end + 4, length);

  Script script;
  std::size_t index;
  {
    std::lock_guard lock(mu_);
    index = requests_.size();
    requests_.push_back(req);
    script = script_;
  }
  cv_.notify_all();
  ScriptedReply reply = script ? script(req, index) : ScriptedReply{};
  const auto until = std::chrono::steady_clock::now() + reply.delay;
  while (!stopping_ && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!reply.close_without_answer && !stopping_) {
    std::string out =
        "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_phrase(reply.status) + "\r\n";
    if (!reply.content_type.empty()) out += "Content-Type: " + reply.content_type + "\r\n";
    if (reply.status == 302) out += "Location: http://127.0.0.1:1/elsewhere\r\n";
    out += "Content-Length: " + std::to_string(reply.body.size() + reply.body_padding) + "\r\n";
    const bool keep = keep_alive_ && whole && reply.body_padding == 0 && !reply.truncate_body;
    out += keep ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (reply.truncate_body) {
      out += reply.body.substr(0, reply.body.size() / 2);
    } else {
      out += reply.body;
    }
    bool sent = send_all(connection, out);
    if (sent) answer_bytes_sent_ += out.size();
    const std::string blanks(65536, ' ');
    for (std::uint64_t left = reply.body_padding; sent && left > 0 && !stopping_;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, blanks.size()));
      sent = send_all(connection, std::string_view(blanks).substr(0, n));
      if (sent) answer_bytes_sent_ += n, left -= n;
    }
    if (keep && sent && !stopping_) {
      data.erase(0, header_end + 4 + length);
      return true;
    }
  }
  return false;
}

std::pair<bool, std::string> FakeIngestServer::gunzip(const std::string& body) {
  if (body.size() < 18 || static_cast<unsigned char>(body[0]) != 0x1f ||
      static_cast<unsigned char>(body[1]) != 0x8b) {
    return {false, {}};
  }
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return {false, {}};
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  zs.avail_in = static_cast<uInt>(body.size());
  std::string out;
  char buf[65536];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&zs);
      return {false, {}};
    }
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc != Z_STREAM_END);
  const bool whole = zs.avail_in == 0;
  inflateEnd(&zs);
  return {whole, out};
}

}  // namespace wendlow::testing
