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

class HttpsUpdater final : public Updater {
 public:
  HttpsUpdater(Settings settings, RunningApp app, Version current, MinisignPublicKey key)
      : settings_(std::move(settings)),
        app_(std::move(app)),
        current_(std::move(current)),
        key_(key) {}

  Result<std::optional<Offer>> check() override {
    auto answer = https_get(settings_.endpoints.front(), "application/json",
                            limits(settings_.max_manifest_bytes), {});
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
    auto answer = https_get(offer.url, "application/octet-stream",
                            limits(settings_.max_download_bytes), on_chunk);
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

    if (app_.exit_cleanup) app_.exit_cleanup();
    if (auto started =
            start_installer(*file, installer_arguments(settings_.installer_kind, app_.args));
        !started) {
      return started;
    }
    if (app_.exit_process) {
      app_.exit_process(0);
    } else {
      exit_now(0);
    }
    return {};
  }

 private:
  HttpLimits limits(std::uint64_t max_bytes) const {
    return HttpLimits{max_bytes, settings_.connect_time_limit, settings_.low_speed_time,
                      settings_.test_ca_file};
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
  if (!is_https_url(settings.endpoints.front())) {
    return Error("the update endpoint is not an HTTPS URL: " + settings.endpoints.front());
  }
  if (settings.install_mode != InstallMode::kPassive) return Error("unknown install mode");
  if (settings.installer_kind.empty()) return Error("no installer kind is configured");
  auto current = parse_version(app.version);
  if (!current) return Error("the running version is not a semantic version: " + app.version);
  return std::unique_ptr<Updater>(
      new HttpsUpdater(std::move(settings), std::move(app), std::move(*current), *key));
}

}  // namespace wendlow::updater
