#pragma once
// Fixtures for self-update tests: everything secret is generated for the run in a temporary
// folder and removed with it.

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "wendlow/platform/testing/temp_dir.hpp"

namespace wendlow::updater::testing {

std::string base64_encode(std::string_view bytes);
std::string base64_decode(std::string_view text);

// The signature (a manifest's Base64 signature file) with one byte of its key id changed.
std::string with_changed_key_id(const std::string& signature);
std::string read_whole_file(const std::filesystem::path& path);
void write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// A certificate authority and a server certificate for 127.0.0.1 signed by it, made with openssl
// once per test program; and one more certificate by the same authority for another host name.
struct TestPki {
  std::filesystem::path ca_file;
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
  std::filesystem::path other_host_cert_file;
  std::filesystem::path other_host_key_file;
};
const TestPki& test_pki();

// A minisign key pair made with `minisign -G -W` (no password).
class MinisignKeys {
 public:
  MinisignKeys();
  // The key pair key.pub / key.sec that `minisign -G -W` wrote into `folder` before.
  explicit MinisignKeys(std::filesystem::path folder);
  // The public key file in Base64, as the updater settings carry it.
  std::string pubkey_setting() const;
  // The signature file of `data` in Base64, as a manifest carries it: the prehashed form, or the
  // legacy one (`minisign -l`).
  std::string sign(std::string_view data, bool legacy) const;

 private:
  platform::testing::TempDir dir_;
  std::filesystem::path folder_;
};

// A loopback server on 127.0.0.1 and a free port, serving until destroyed. Routes are added to
// `server()` before start().
class LoopbackServer {
 public:
  enum class Certificate { kThisHost, kOtherHost };
  explicit LoopbackServer(bool tls, Certificate certificate = Certificate::kThisHost);
  ~LoopbackServer();
  httplib::Server& server() { return *server_; }
  void start();
  int port() const { return port_; }
  // "https://127.0.0.1:<port><path>" (or http for a plain server).
  std::string url(std::string_view path) const;

 private:
  bool tls_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

// A test installer: a shell script that writes `marker` and records its arguments, one a line,
// in `marker` + ".args".
std::string test_installer_script(const std::filesystem::path& marker);

// Waits up to a few seconds for `path` to exist.
bool wait_for_file(const std::filesystem::path& path);

}  // namespace wendlow::updater::testing
