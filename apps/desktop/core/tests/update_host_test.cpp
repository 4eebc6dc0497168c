// The update routine as the program wires it: setup registers an AppUpdateHost over the
// application, and the page's command and the tray's action both run the routine through it,
// with a test updater (no network) and the process exit and restart replaced.
#include <gtest/gtest.h>

#include "support/this_program.hpp"
#include "tray_fixture.hpp"
#include "update_fixtures.hpp"
#include "wendlow/app_version.hpp"
#include "wendlow/desktop/access_control.hpp"
#include "wendlow/desktop/app_context.hpp"
#include "wendlow/desktop/app_update_host.hpp"
#include "wendlow/desktop/commands.hpp"
#include "wendlow/desktop/tray_actions.hpp"
#include "wendlow/platform/this_process.hpp"

namespace wendlow::desktop {
namespace {

using testing::TrayApp;

// What the test updaters do and what they and the host's process hooks saw.
struct Script {
  std::mutex mu;
  std::optional<updater::Offer> offer;      // none: no newer release
  std::optional<std::string> fail_install;  // the install step's failure text
  // The running applications handed to the updaters, without their hooks (which hold the script).
  struct Running {
    std::string version;
    std::filesystem::path executable;
    std::vector<std::string> args;
  };
  std::vector<Running> running;
  std::vector<updater::Settings> settings;
  std::vector<std::string> steps;

  void step(std::string text) {
    std::lock_guard lock(mu);
    steps.push_back(std::move(text));
  }
  std::vector<std::string> seen_steps() {
    std::lock_guard lock(mu);
    return steps;
  }
};

// Does what the real updater does around the process's end: the exit clean-up, then the exit.
class TestUpdater : public updater::Updater {
 public:
  TestUpdater(std::shared_ptr<Script> script, updater::RunningApp app)
      : script_(std::move(script)), app_(std::move(app)) {}
  Result<std::optional<updater::Offer>> check() override {
    std::lock_guard lock(script_->mu);
    return script_->offer;
  }
  Status download_and_install(const updater::Offer&,
                              const std::function<void(std::size_t, std::uint64_t)>&,
                              const std::function<void()>&) override {
    std::optional<std::string> failure;
    {
      std::lock_guard lock(script_->mu);
      failure = script_->fail_install;
    }
    if (failure) return Error(*failure);
    app_.exit_cleanup();
    app_.exit_process(0);
    return {};
  }

 private:
  std::shared_ptr<Script> script_;
  updater::RunningApp app_;
};

std::string status_json(const UpdateStatus& status) { return serialize_update_status(status); }

class UpdateHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t.fake_update_host = false;
    t.customize = [](shell::AppBuilder& builder) {
      register_commands(builder);
      builder.config().grant_decision =
          grant_decision(std::make_shared<const AccessControl>(build_access_control()));
    };
    auto options = t.options();
    options.update.make_updater = [s = script](updater::Settings settings,
                                               updater::RunningApp app) {
      {
        std::lock_guard lock(s->mu);
        s->settings.push_back(settings);
        s->running.push_back({app.version, app.executable, app.args});
      }
      return Result<std::unique_ptr<updater::Updater>>(
          std::make_unique<TestUpdater>(s, std::move(app)));
    };
    options.update.exit_process = [s = script](int code) {
      s->step("exit " + std::to_string(code));
    };
    options.update.start_program = [s = script](const std::filesystem::path& program,
                                                const std::vector<std::string>& args) {
      std::string text = "start " + program.string();
      for (const auto& a : args) text += " [" + a + "]";
      s->step(text);
      return Status();
    };
    ASSERT_TRUE(t.start_with(std::move(options)));
    // A step of the shell's exit clean-up, as the GTK tray registers one.
    t.app->add_exit_cleanup([this, s = script] {
      s->step(t.app->on_main_thread() ? "cleanup on the main thread" : "cleanup elsewhere");
    });
    // The page listens for the statuses as main.js does.
    ASSERT_TRUE(t.app->invoke("event:listen", R"({"event":"desktop-update-status"})"));
  }

  // The statuses that reached the page, in order.
  std::vector<std::string> page_statuses() {
    std::vector<std::string> out;
    for (const auto& e : t.app->delivered()) {
      if (e.event == "desktop-update-status") out.push_back(e.payload_json);
    }
    return out;
  }
  std::string update_item_text() { return t.tray->entries()[13].text; }
  bool update_item_enabled() { return t.tray->entries()[13].enabled; }

  TrayApp t;
  std::shared_ptr<Script> script = std::make_shared<Script>();
};

TEST_F(UpdateHostTest, CommandRunsTheRoutineThroughTheRegisteredHost) {
  auto host = t.app->state<UpdateHost>();
  ASSERT_NE(dynamic_cast<AppUpdateHost*>(host.get()), nullptr);

  auto answer = t.app->invoke("update_to_latest");
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(*answer, "{\"currentVersion\":\"" + std::string(kAppVersion) + "\"}");
  EXPECT_EQ(page_statuses(),
            (std::vector<std::string>{R"({"status":"checking"})",
                                      status_json(UpdateStatus::up_to_date(kAppVersion))}));
  EXPECT_EQ(t.bus()->snapshot().update, UpdateStatus::up_to_date(kAppVersion));

  // The updater was made from the build's settings and this process.
  ASSERT_EQ(script->running.size(), 1u);
  const auto& running = script->running[0];
  EXPECT_EQ(running.version, kAppVersion);
  EXPECT_EQ(running.executable, testing::this_program());
  EXPECT_EQ(running.args, platform::process_arguments());
  EXPECT_EQ(script->settings[0].endpoints, updater::build_settings().endpoints);
  EXPECT_EQ(script->settings[0].pubkey, updater::build_settings().pubkey);
  // Nothing ended the process, nothing was cleaned up.
  EXPECT_TRUE(script->seen_steps().empty());
  // The tray's item follows the bus (its text, then its enabled flag).
  EXPECT_TRUE(t.pump_until([&] {
    return update_item_text() == "Up to date \xC2\xB7 " + std::string(kAppVersion) &&
           update_item_enabled();
  }));
}

TEST_F(UpdateHostTest, TrayActionRunsTheRoutineThroughTheSameHost) {
  script->offer = updater::Offer{"0.2.0", "https://updates.example.test/setup", "sig"};
  script->fail_install = "Download request failed with status: 404 Not Found";
  ASSERT_TRUE(t.tray->choose("action_update"));
  ASSERT_TRUE(t.pump_until([&] { return t.logged("tray update failed"); }));
  EXPECT_EQ(page_statuses(), (std::vector<std::string>{
                                 R"({"status":"checking"})",
                                 R"({"status":"installing","version":"0.2.0"})",
                                 R"({"status":"failed"})",
                             }));
  const auto tray_logs = t.logs(kTrayTarget);
  ASSERT_EQ(tray_logs.size(), 1u);
  EXPECT_EQ(tray_logs[0].fields,
            (decltype(tray_logs[0].fields){
                {"error", LogValue("Download request failed with status: 404 Not Found")}}));
  EXPECT_EQ(script->running.size(), 1u);
  EXPECT_TRUE(t.pump_until([&] {
    return update_item_text() == "Update failed \xC2\xB7 Retry" && update_item_enabled();
  }));

  // The command shares the lock: a run after the tray's starts again at Checking.
  script->offer.reset();
  ASSERT_TRUE(t.app->invoke("update_to_latest"));
  const auto statuses = page_statuses();
  ASSERT_EQ(statuses.size(), 5u);
  EXPECT_EQ(statuses[3], R"({"status":"checking"})");
}

TEST_F(UpdateHostTest, BusyRunRefusesTheOtherCaller) {
  ASSERT_TRUE(t.app->state<UpdateState>()->try_acquire());
  auto busy = t.app->invoke("update_to_latest");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().text, "An update is already running.");
  ASSERT_TRUE(t.tray->choose("action_update"));
  ASSERT_TRUE(t.pump_until([&] { return t.logged("tray update failed"); }));
  EXPECT_TRUE(page_statuses().empty());
  EXPECT_TRUE(script->running.empty());
  t.app->state<UpdateState>()->release();
}

// The real updater ends the process after the installer started; here the exit returns, so the
// routine goes on to the restart, which cleans up (already done), starts the program again and
// ends the process.
TEST_F(UpdateHostTest, InstalledUpdateCleansUpOnceThenExitsAndRestarts) {
  script->offer = updater::Offer{"0.2.0", "https://updates.example.test/setup", "sig"};
  auto answer = t.app->invoke("update_to_latest");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, "the application did not restart after the update");
  EXPECT_EQ(page_statuses(),
            (std::vector<std::string>{R"({"status":"checking"})",
                                      R"({"status":"installing","version":"0.2.0"})"}));

  std::string start = "start " + testing::this_program().string();
  for (const auto& a : platform::process_arguments()) start += " [" + a + "]";
  EXPECT_EQ(script->seen_steps(),
            (std::vector<std::string>{"cleanup on the main thread", "exit 0", start, "exit 0"}));
  EXPECT_TRUE(t.logged("desktop update installed; restarting"));
  // The permit stays with the run that ended the process.
  EXPECT_FALSE(t.app->state<UpdateState>()->try_acquire());
}

// The restart hands each argument over as it is: no shell ever sees them.
TEST(RunningProcess, StartProgramPassesTheArgumentsOneByOne) {
  platform::testing::TempDir dir;
  const auto out = dir.path() / "args";
#ifdef _WIN32
  // The updater's test installer writes its arguments as the system parsed its command line.
  const auto program = dir.path() / "recorder.exe";
  updater::testing::write_whole_file(program, updater::testing::test_installer(out));
  const std::vector<std::string> args = {"a b", "$(touch pwned)", "c\"d;e"};
  const auto record = out.string() + ".args";
  const auto done = out;
#else
  const std::filesystem::path program = "/bin/sh";
  const std::vector<std::string> args = {"-c",
                                         "printf '%s\\n' \"$@\" > \"$0\" && : > \"$0.done\"",
                                         out.string(),
                                         "a b",
                                         "$(touch pwned)",
                                         "c\"d;e"};
  const auto record = out;
  const auto done = out.string() + ".done";
#endif
  ASSERT_TRUE(platform::start_program(program, args));
  ASSERT_TRUE(updater::testing::wait_for_file(done));
  EXPECT_EQ(updater::testing::read_whole_file(record), "a b\n$(touch pwned)\nc\"d;e\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

}  // namespace
}  // namespace wendlow::desktop
