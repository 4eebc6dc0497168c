#pragma once
// The self-update plugin: asks the release manifest for a newer release, downloads its installer,
// verifies the installer's minisign signature in memory and starts it in passive mode.
//
// Transport: HTTPS only, the peer's certificate and host name verified, redirects never followed
// (a 3xx answer is a failure), a connect time limit and a size cap on every answer, an overall
// time limit on the manifest and a minimum average speed on the download. Install: the verified
// bytes are written with exclusive create into a new private folder, the installer is started
// directly from an argument vector (never through a shell), and only once it runs does the
// application's exit clean-up run and the process exit with code 0. An installer that cannot be
// started leaves the application as it was, and its folder is removed.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wendlow/platform/error.hpp"

namespace wendlow::updater {

// A slow or stalled update host must not hold the update (and its one permit) for ever.
inline constexpr std::chrono::seconds kConnectTimeLimit{30};
// The manifest, a few hundred bytes, must arrive whole within this time.
inline constexpr std::chrono::seconds kManifestTimeLimit{60};
// An installer download that averages less than kMinDownloadBytesPerSecond over kLowSpeedTime
// is abandoned (a 50 MiB installer then still has over 13 minutes).
inline constexpr long kMinDownloadBytesPerSecond = 64 * 1024;
inline constexpr std::chrono::seconds kLowSpeedTime{60};
// The manifest is a few hundred bytes; an installer some tens of MiB.
inline constexpr std::uint64_t kMaxManifestBytes = 1u << 20;      // 1 MiB
inline constexpr std::uint64_t kMaxDownloadBytes = 512ull << 20;  // 512 MiB

enum class InstallMode { kPassive };

struct Settings {
  std::vector<std::string> endpoints;  // exactly one HTTPS URL of the release manifest
  std::string pubkey;                  // Base64 text of the minisign public key file
  std::string installer_kind;          // "nsis" on Windows; the platform key's suffix
  InstallMode install_mode = InstallMode::kPassive;

  // Transport limits (tests lower them).
  std::uint64_t max_manifest_bytes = kMaxManifestBytes;
  std::uint64_t max_download_bytes = kMaxDownloadBytes;
  std::chrono::seconds connect_time_limit = kConnectTimeLimit;
  std::chrono::milliseconds manifest_time_limit = kManifestTimeLimit;
  long min_download_bytes_per_second = kMinDownloadBytesPerSecond;
  std::chrono::seconds low_speed_time = kLowSpeedTime;
  // A certificate authority trusted instead of the system's roots. Only tests set it, in code.
  std::optional<std::filesystem::path> test_ca_file;
  // The folder under which the private installer folder is made; none: the system's temporary
  // folder.
  std::optional<std::filesystem::path> installer_parent_dir;
};

// The settings this program was built with (the WENDLOW_UPDATE_* build settings).
Settings build_settings();

// What the updater needs of the running application.
struct RunningApp {
  std::string version;                 // the package version, e.g. "0.1.25"
  std::filesystem::path executable;    // the running program
  std::vector<std::string> args;       // its command-line arguments, for the relaunch
  std::function<void()> exit_cleanup;  // the shell's clean-up before the process ends
  // Ends the process; the default flushes the standard streams and exits without running static
  // destructors (other threads are still running). Tests replace it.
  std::function<void(int)> exit_process;
};

// A newer release, as the manifest names it.
struct Offer {
  std::string version;    // its version text
  std::string url;        // the installer's download URL
  std::string signature;  // Base64 text of its minisign signature file
};

class Updater {
 public:
  virtual ~Updater() = default;
  // None: no newer release (also when the endpoint answers 204 No Content). The platform entry is
  // looked up only for a newer release, so a manifest without one for this platform fails only
  // when it would offer an update.
  virtual Result<std::optional<Offer>> check() = 0;
  // Downloads, verifies and starts the installer, then ends the process (on success it returns
  // only when the exit hook returns). `on_chunk` gets each received chunk's size and the total
  // announced (0 when unknown); `on_finish` runs when the download is complete. Either may be
  // empty.
  virtual Status download_and_install(
      const Offer& offer, const std::function<void(std::size_t, std::uint64_t)>& on_chunk,
      const std::function<void()>& on_finish) = 0;
};

// Fails when no public key is configured (or it is not a minisign public key), when there is not
// exactly one endpoint or it is not HTTPS, when the running version is not a semantic version,
// or when the transport cannot be initialised.
Result<std::unique_ptr<Updater>> make_updater(Settings settings, RunningApp app);

// The argument vector the installer is started with (after its own path): the passive switch of
// the installer kind, "--", then the relaunch arguments one by one.
std::vector<std::string> installer_arguments(std::string_view installer_kind,
                                             const std::vector<std::string>& relaunch_args);

}  // namespace wendlow::updater
