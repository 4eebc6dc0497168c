#include "wendlow/updater/updater.hpp"

#include <sodium.h>

#include "http.hpp"
#include "install.hpp"
#include "wendlow/updater/manifest.hpp"
#include "wendlow/updater/minisign.hpp"
#include "wendlow/updater/semver.hpp"

namespace wendlow::updater {
namespace {

// The installer's file name comes from its kind, never from the download URL.
std::string installer_file_name(std::string_view kind) {
  if (kind == "nsis") return "wendlow-desktop-setup.exe";
  return "wendlow-desktop-setup." + std::string(kind);
}

// "60 seconds", "1 second", "0.5 seconds".
std::string duration_text(std::chrono::milliseconds time) {
  const auto ms = time.count();
  if (ms % 1000 != 0)
    return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + " seconds";
  return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
}

// "64 KiB/s", or bytes for a speed that is not whole kibibytes.
std::string speed_text(long bytes_per_second) {
  if (bytes_per_second % 1024 == 0) return std::to_string(bytes_per_second / 1024) + " KiB/s";
  return std::to_string(bytes_per_second) + " bytes/s";
}

class HttpsUpdater final : public Updater {
 public:
  HttpsUpdater(Settings settings, RunningApp app, Version current, MinisignPublicKey key)
      : settings_(std::move(settings)),
        app_(std::move(app)),
        current_(std::move(current)),
        key_(key) {}

  Result<std::optional<Offer>> check() override {
    HttpLimits manifest_limits = limits(settings_.max_manifest_bytes);
    manifest_limits.total_time_limit = settings_.manifest_time_limit;
    HttpFailure failure = HttpFailure::kOther;
    auto answer =
        https_get(settings_.endpoints.front(), "application/json", manifest_limits, {}, &failure);
    if (failure == HttpFailure::kTotalTimeExceeded) {
      return Error("The update manifest did not arrive within " +
                   duration_text(settings_.manifest_time_limit) + ".");
    }
    if (!answer) return std::move(answer).error();
    if (answer->status == 204) return std::optional<Offer>();
    if (answer->status < 200 || answer->status > 299) {
      return Error("Update manifest request failed with status: " + answer->status_text);
    }
    std::string version_text;
    auto version = read_manifest_version(answer->body, version_text);
    if (!version) return std::move(version).error();
    if (compare_versions(*version, current_) != std::strong_ordering::greater) {
      return std::optional<Offer>();
    }
    auto release = read_manifest(answer->body, platform_keys(settings_.installer_kind));
    if (!release) return std::move(release).error();
    return std::optional<Offer>(Offer{release->version_text, release->url, release->signature});
  }

  Status download_and_install(const Offer& offer,
                              const std::function<void(std::size_t, std::uint64_t)>& on_chunk,
                              const std::function<void()>& on_finish) override {
    HttpLimits download_limits = limits(settings_.max_download_bytes);
    download_limits.low_speed_bytes_per_second = settings_.min_download_bytes_per_second;
    HttpFailure failure = HttpFailure::kOther;
    auto answer =
        https_get(offer.url, "application/octet-stream", download_limits, on_chunk, &failure);
    if (failure == HttpFailure::kTooSlow) {
      return Error("The download was abandoned: it was slower than " +
                   speed_text(settings_.min_download_bytes_per_second) + " for " +
                   duration_text(settings_.low_speed_time) + ".");
    }
    if (!answer) return std::move(answer).error();
    if (answer->status < 200 || answer->status > 299) {
      return Error("Download request failed with status: " + answer->status_text);
    }
    if (on_finish) on_finish();

    // Nothing is written or started before the signature holds.
    if (auto verified = verify_minisign(key_, answer->body, offer.signature); !verified) {
      return verified;
    }
    const auto parent = settings_.installer_parent_dir ? *settings_.installer_parent_dir
                                                       : std::filesystem::temp_directory_path();
    auto file =
        write_installer(parent, installer_file_name(settings_.installer_kind), answer->body);
    if (!file) return std::move(file).error();
    answer->body = std::string();

    // The installer starts first: should it fail to, the application goes on as it was (its tray
    // included) and nothing of the download is left behind. The exit clean-up runs only once the
    // process is certain to end.
    if (auto started =
            start_installer(*file, installer_arguments(settings_.installer_kind, app_.args));
        !started) {
      std::error_code ignored;
      std::filesystem::remove_all(file->parent_path(), ignored);
      return started;
    }
    if (app_.exit_cleanup) app_.exit_cleanup();
    if (app_.exit_process) {
      app_.exit_process(0);
    } else {
      exit_now(0);
    }
    return {};
  }

 private:
  HttpLimits limits(std::uint64_t max_bytes) const {
    HttpLimits out;
    out.max_bytes = max_bytes;
    out.connect_time_limit = settings_.connect_time_limit;
    out.low_speed_time = settings_.low_speed_time;
    out.test_ca_file = settings_.test_ca_file;
    return out;
  }

  Settings settings_;
  RunningApp app_;
  Version current_;
  MinisignPublicKey key_;
};

}  // namespace

std::vector<std::string> installer_arguments(std::string_view installer_kind,
                                             const std::vector<std::string>& relaunch_args) {
  // The passive mode: progress only, no questions.
  std::vector<std::string> args{installer_kind == "nsis" ? "/P" : "--passive", "--"};
  args.insert(args.end(), relaunch_args.begin(), relaunch_args.end());
  return args;
}

Result<std::unique_ptr<Updater>> make_updater(Settings settings, RunningApp app) {
  if (sodium_init() < 0) return Error("the signature library could not be initialised");
  if (settings.pubkey.empty()) return Error("no update public key is configured");
  auto key = parse_minisign_public_key(settings.pubkey);
  if (!key) return std::move(key).error();
  if (settings.endpoints.size() != 1) {
    return Error("exactly one update endpoint must be configured");
  }
  if (auto usable = check_update_url(settings.endpoints.front()); !usable) {
    return std::move(usable).error().context("the update endpoint cannot be used");
  }
  if (settings.install_mode != InstallMode::kPassive) return Error("unknown install mode");
  if (settings.installer_kind.empty()) return Error("no installer kind is configured");
  auto current = parse_version(app.version);
  if (!current) return Error("the running version is not a semantic version: " + app.version);
  return std::unique_ptr<Updater>(
      new HttpsUpdater(std::move(settings), std::move(app), std::move(*current), *key));
}

}  // namespace wendlow::updater
