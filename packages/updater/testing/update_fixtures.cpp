#include "update_fixtures.hpp"

#include <sodium.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "fixture_tools.hpp"
#include "wendlow/platform/utf8.hpp"

namespace wendlow::updater::testing {

std::string base64_encode(std::string_view bytes) {
  if (sodium_init() < 0) throw std::runtime_error("sodium_init");
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string base64_decode(std::string_view text) {
  if (sodium_init() < 0) throw std::runtime_error("sodium_init");
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw std::runtime_error("not Base64");
  }
  out.resize(len);
  return out;
}

std::string with_changed_key_id(const std::string& signature) {
  std::vector<std::string> lines;
  std::string line;
  for (const char c : base64_decode(signature)) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  auto raw = base64_decode(lines.at(1));
  raw.at(4) ^= 0x01;  // bytes 2..9 are the key id
  lines[1] = base64_encode(raw);
  std::string file;
  for (const auto& l : lines) file += l + "\n";
  return base64_encode(file);
}

std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

const TestPki& test_pki() {
  static platform::testing::TempDir dir;
  static const TestPki pki = [] {
    const auto& d = dir.path();
    detail::make_test_pki(d);
    return TestPki{d / "ca.pem", d / "server.pem", d / "server.key", d / "other.pem",
                   d / "other.key"};
  }();
  return pki;
}

MinisignKeys::MinisignKeys() : folder_(dir_.path()) { detail::make_minisign_keys(folder_); }

MinisignKeys::MinisignKeys(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::string MinisignKeys::pubkey_setting() const {
  return base64_encode(read_whole_file(folder_ / "key.pub"));
}

std::string MinisignKeys::sign(std::string_view data, bool legacy) const {
  return base64_encode(detail::minisign_signature(folder_, data, legacy, "wendlow test release"));
}

LoopbackServer::LoopbackServer(bool tls, Certificate certificate) : tls_(tls) {
  if (tls) {
    const auto& pki = test_pki();
    const bool other = certificate == Certificate::kOtherHost;
    // OpenSSL opens files by their UTF-8 names on every system.
    const auto cert = platform::path_to_utf8(other ? pki.other_host_cert_file : pki.cert_file);
    const auto key = platform::path_to_utf8(other ? pki.other_host_key_file : pki.key_file);
    server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!server_->is_valid()) throw std::runtime_error("the test server cannot be set up");
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the test server cannot bind 127.0.0.1");
}

void LoopbackServer::start() {
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         std::string(path);
}

bool wait_for_file(const std::filesystem::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace wendlow::updater::testing
