#include "wendlow/desktop/run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "support/thread_probe.hpp"
#include "wendlow/platform/thread.hpp"
#include "wendlow/shell/fake.hpp"

namespace wendlow::desktop {
namespace {

TEST(ContextThread, HasAnEightMebibyteStackAndItsName) {
  std::size_t stack = 0;
  std::string name;
  bool on_other_thread = false;
  const auto caller = std::this_thread::get_id();
  ASSERT_TRUE(platform::run_on_thread_with_stack(kContextThreadStackBytes, kContextThreadName, [&] {
    stack = testing::this_thread_stack_bytes();
    name = testing::this_thread_name();
    on_other_thread = caller != std::this_thread::get_id();
  }));
  EXPECT_EQ(kContextThreadStackBytes, 8388608u);
  EXPECT_GE(stack, kContextThreadStackBytes);
  EXPECT_EQ(name, "wendlow-context");
  EXPECT_TRUE(on_other_thread);
}

TEST(ContextThread, AThreadThatCannotBeMadeIsAnError) {
  bool ran = false;
  Status st =
      platform::run_on_thread_with_stack(std::size_t{1} << 60, "too-big", [&] { ran = true; });
  EXPECT_FALSE(st.ok());
  EXPECT_FALSE(ran);
}

TEST(ContextThread, BuildsTheContext) {
  auto ctx = build_app_context_on_thread(EmbeddedUiFiles::compiled_in());
  ASSERT_TRUE(ctx) << ctx.error().what();
  EXPECT_EQ(ctx->config.version, "0.1.25");
  EXPECT_TRUE(ctx->assets->get("/index.html"));
}

TEST(KeepRunningOnClose, RefusesEveryExitRequestWithoutACode) {
  shell::AppBuilder b;
  b.config(shell_config(*build_app_context(EmbeddedUiFiles::compiled_in())));
  shell::FakeApp app(std::move(b));
  ASSERT_TRUE(app.start(keep_running_on_close).ok());
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(app.request_exit(std::nullopt));
  EXPECT_FALSE(app.exit_code());
  EXPECT_TRUE(app.request_exit(0));
  EXPECT_EQ(app.exit_code(), 0);
}

struct RunProbe {
  std::vector<std::string> lines;
  shell::FakeApp* app = nullptr;
  bool window_existed_hidden = false;
  bool closed_stays = false;
  int builds = 0;
};

RunOptions probe_options(RunProbe& probe) {
  RunOptions o;
  o.write_error = [&probe](std::string_view line) { probe.lines.emplace_back(line); };
  o.build_app = [&probe](shell::AppBuilder b) -> Result<std::unique_ptr<shell::App>> {
    ++probe.builds;
    auto app = std::make_unique<shell::FakeApp>(std::move(b));
    probe.app = app.get();
    return std::unique_ptr<shell::App>(std::move(app));
  };
  o.setup = [&probe](shell::App& app) -> Status {
    shell::Window* w = main_window(app);
    probe.window_existed_hidden = w != nullptr && !w->is_visible();
    (void)w->show();
    // After setup: the user closes the window (refused: the program stays), then quits.
    (void)app.post_to_main_thread([&probe, &app] {
      probe.app->close_window("main");
      probe.closed_stays = !probe.app->exit_code();
      app.exit(0);
    });
    return {};
  };
  return o;
}

TEST(Run, CreatesTheWindowHiddenBeforeSetupAndEndsWithTheQuitCode) {
  RunProbe probe;
  RunOptions o = probe_options(probe);
  std::vector<shell::App*> attached;
  o.attach_instance = [&](shell::App* app) { attached.push_back(app); };
  EXPECT_EQ(run(std::move(o)), 0);
  EXPECT_TRUE(probe.window_existed_hidden);
  EXPECT_TRUE(probe.closed_stays);
  EXPECT_TRUE(probe.lines.empty());
  ASSERT_EQ(attached.size(), 2u);
  EXPECT_EQ(attached[0], probe.app);
  EXPECT_EQ(attached[1], nullptr);
}

TEST(Run, RegistersTheTwelveCommands) {
  RunProbe probe;
  RunOptions o = probe_options(probe);
  std::vector<std::string> names;
  o.build_app = [&](shell::AppBuilder b) -> Result<std::unique_ptr<shell::App>> {
    for (const auto& [name, command] : b.commands()) names.push_back(name);
    EXPECT_EQ(b.config().windows.size(), 1u);
    EXPECT_EQ(b.config().content_security_policy, kContentSecurityPolicy);
    return Error("stop here");
  };
  EXPECT_EQ(run(std::move(o)), 101);
  std::vector<std::string> want(kCommandNames.begin(), kCommandNames.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want);
  EXPECT_EQ(probe.lines,
            std::vector<std::string>{"error while building Wendlow Desktop: stop here"});
}

TEST(Run, ASecondLaunchEndsWithZeroBeforeTheApplicationIsBuilt) {
  RunProbe probe;
  RunOptions o = probe_options(probe);
  o.claim_instance = [] { return false; };
  EXPECT_EQ(run(std::move(o)), 0);
  EXPECT_EQ(probe.builds, 0);
  EXPECT_TRUE(probe.lines.empty());
}

TEST(Run, AFailingSetupEndsWith101) {
  RunProbe probe;
  RunOptions o = probe_options(probe);
  o.setup = [](shell::App&) -> Status { return Error("decode tray icon: bad png"); };
  EXPECT_EQ(run(std::move(o)), 101);
}

}  // namespace
}  // namespace wendlow::desktop
