#include "wendlow/desktop/update.hpp"

#include <exception>

#include "wendlow/desktop/log_event.hpp"
#include "wendlow/updater/semver.hpp"

namespace wendlow::desktop {
namespace {

// Holds the run's permit and gives it back on every way out, unless the run ended the process.
class PermitGuard {
 public:
  explicit PermitGuard(UpdateState& state) : state_(state) {}
  PermitGuard(const PermitGuard&) = delete;
  PermitGuard& operator=(const PermitGuard&) = delete;
  ~PermitGuard() {
    if (!kept_) state_.release();
  }
  void keep() { kept_ = true; }

 private:
  UpdateState& state_;
  bool kept_ = false;
};

Result<std::string> fail(UpdateHost& app, AppStateBus& bus, std::string_view message,
                         const Error& error, const std::string* version = nullptr) {
  const std::string text = error.what();
  set_update_status(app, bus, UpdateStatus::failed());
  if (version != nullptr) {
    log_event(LogLevel::kError, kUpdaterLogTarget, message,
              {{"error", text}, {"version", *version}});
  } else {
    log_event(LogLevel::kError, kUpdaterLogTarget, message, {{"error", text}});
  }
  return Error(text);
}

Result<std::string> run_update(UpdateHost& app, AppStateBus& bus, PermitGuard& permit) {
  set_update_status(app, bus, UpdateStatus::checking());

  auto updater = app.make_updater();
  if (!updater) {
    return fail(app, bus, "desktop updater initialization failed", updater.error());
  }

  auto offer = (*updater)->check();
  if (!offer) return fail(app, bus, "desktop update check failed", offer.error());

  if (!offer->has_value()) {
    // The package version in its normal text form.
    std::string running = app.running_app().version;
    if (const auto parsed = updater::parse_version(running)) running = parsed->text();
    set_update_status(app, bus, UpdateStatus::up_to_date(running));
    return running;
  }

  const updater::Offer release = std::move(**offer);
  set_update_status(app, bus, UpdateStatus::installing(release.version));
  // No progress is reported: the status stays Installing until the step ends.
  if (auto installed = (*updater)->download_and_install(release, {}, {}); !installed) {
    return fail(app, bus, "desktop update install failed", installed.error(), &release.version);
  }

  // Reached only when starting the installer did not end the process.
  log_event(LogLevel::kInfo, kUpdaterLogTarget, "desktop update installed; restarting",
            {{"version", release.version}});
  permit.keep();
  app.restart();
  return Error("the application did not restart after the update");
}

}  // namespace

void set_update_status(UpdateHost& app, AppStateBus& bus, const UpdateStatus& status) {
  bus.modify([&](AppSnapshot& snapshot) { snapshot.update = status; });
  Status emitted;
  try {
    emitted = app.emit(kUpdateStatusEvent, serialize_update_status(status));
  } catch (const std::exception& e) {
    emitted = Error(e.what());
  }
  if (!emitted) {
    log_event(LogLevel::kWarn, kUpdaterLogTarget, "failed to emit desktop update status",
              {{"error", emitted.error().what()}});
  }
}

Result<std::string> perform_update(UpdateHost& app, AppStateBus& bus, UpdateState& state) {
  if (!state.try_acquire()) return Error(std::string(kUpdateAlreadyRunning));
  PermitGuard permit(state);
  try {
    return run_update(app, bus, permit);
  } catch (const std::exception& e) {
    // An unexpected failure (e.g. out of memory) still ends the run as Failed.
    set_update_status(app, bus, UpdateStatus::failed());
    return Error(std::string("the update stopped unexpectedly: ") + e.what());
  }
}

}  // namespace wendlow::desktop
