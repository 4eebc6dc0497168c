// The fixtures made by the build machine's openssl and minisign tools.
#include "fixture_tools.hpp"

#include <chrono>
#include <stdexcept>
#include <vector>

#include "update_fixtures.hpp"
#include "wendlow/platform/process.hpp"

namespace wendlow::updater::testing::detail {
namespace {

void run(const std::string& program, std::vector<std::string> args,
         const std::filesystem::path& dir) {
  platform::ProcessSpec spec;
  spec.program = program;
  spec.args = std::move(args);
  spec.working_dir = dir.string();
  spec.time_limit = std::chrono::milliseconds(30000);
  auto result = platform::run_process(spec);
  if (!result || !result->succeeded()) {
    throw std::runtime_error(program + " failed" + (result ? "" : ": " + result.error().what()));
  }
}

// A server certificate `name`.pem (key `name`.key) signed by the test CA in `d`.
void issue_server(const std::filesystem::path& d, const std::string& name, const std::string& cn,
                  const std::string& alt_names) {
  run("openssl",
      {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       name + ".key", "-out", name + ".csr", "-subj", "/CN=" + cn},
      d);
  write_whole_file(d / (name + ".ext"),
                   "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                   "subjectAltName=" +
                       alt_names + "\n");
  run("openssl",
      {"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
       "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext"},
      d);
}

}  // namespace

void make_test_pki(const std::filesystem::path& d) {
  run("openssl",
      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Wendlow Test CA",
       "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
       "keyUsage=critical,keyCertSign,cRLSign"},
      d);
  issue_server(d, "server", "127.0.0.1", "IP:127.0.0.1,DNS:localhost");
  issue_server(d, "other", "other.example", "DNS:other.example");
}

void make_minisign_keys(const std::filesystem::path& folder) {
  run("minisign", {"-G", "-W", "-p", "key.pub", "-s", "key.sec"}, folder);
}

std::string minisign_signature(const std::filesystem::path& folder, std::string_view data,
                               bool legacy, std::string_view comment) {
  const auto file = folder / "signed.bin";
  const auto sig = folder / "signed.bin.minisig";
  std::filesystem::remove(sig);
  write_whole_file(file, data);
  std::vector<std::string> args{"-S",
                                "-s",
                                "key.sec",
                                "-m",
                                "signed.bin",
                                "-x",
                                "signed.bin.minisig",
                                "-t",
                                std::string(comment)};
  if (legacy) args.push_back("-l");
  run("minisign", args, folder);
  return read_whole_file(sig);
}

}  // namespace wendlow::updater::testing::detail

namespace wendlow::updater::testing {

std::string test_installer(const std::filesystem::path& marker) {
  const std::string m = marker.string();
  return "#!/bin/sh\n"
         ": > '" +
         m +
         ".args'\n"
         "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
         m +
         ".args'; done\n"
         "echo installed > '" +
         m +
         ".tmp'\n"
         "mv '" +
         m + ".tmp' '" + m + "'\n";
}

// Clients are told to trust the CA's file; nothing system-wide changes.
TestCaTrust::TestCaTrust() = default;
TestCaTrust::~TestCaTrust() = default;
std::optional<std::filesystem::path> TestCaTrust::ca_file() const { return test_pki().ca_file; }

}  // namespace wendlow::updater::testing
