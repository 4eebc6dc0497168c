#pragma once
// Fixtures for self-update tests: everything secret is generated for the run in a temporary
// folder and removed with it.

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <optional>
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

// A certificate authority and a server certificate for 127.0.0.1 and localhost signed by it, made
// once per test program; and one more certificate by the same authority for another host name.
// Linux makes them with the openssl tool, Windows (where a test program under Wine cannot run the
// build machine's tools) with the OpenSSL library.
struct TestPki {
  std::filesystem::path ca_file;
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
  std::filesystem::path other_host_cert_file;
  std::filesystem::path other_host_key_file;
};
const TestPki& test_pki();

// Trust in the test CA while the object lives, the way this system's HTTPS clients trust. Linux:
// the CA's file, which a client is told to trust instead of the system's roots (`ca_file()`, for
// the updater's test_ca_file). Windows: the product's clients trust the system's root store, so
// the CA joins the current user's root store and leaves it with the object; `ca_file()` is none.
class TestCaTrust {
 public:
  TestCaTrust();
  ~TestCaTrust();
  TestCaTrust(const TestCaTrust&) = delete;
  TestCaTrust& operator=(const TestCaTrust&) = delete;
  std::optional<std::filesystem::path> ca_file() const;

 private:
  void* store_ = nullptr;        // Windows: the user's root store
  const void* added_ = nullptr;  // Windows: the certificate as the store holds it
};

// A minisign key pair without a password, as `minisign -G -W` writes it: made with minisign on
// Linux, with libsodium in the same file format on Windows.
class MinisignKeys {
 public:
  MinisignKeys();
  // The key pair key.pub / key.sec that `minisign -G -W` wrote into `folder` before.
  explicit MinisignKeys(std::filesystem::path folder);
  // The public key file in Base64, as the updater settings carry it.
  std::string pubkey_setting() const;
  // The signature file of `data` in Base64, as a manifest carries it: the prehashed form, or the
  // legacy one (`minisign -l`). Signed by minisign on Linux, with libsodium on Windows.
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

// A test installer that records its arguments, one a line, in `marker` + ".args" and then writes
// `marker`: a shell script on Linux, a small program on Windows.
std::string test_installer(const std::filesystem::path& marker);

// Waits up to a few seconds for `path` to exist.
bool wait_for_file(const std::filesystem::path& path);

}  // namespace wendlow::updater::testing
