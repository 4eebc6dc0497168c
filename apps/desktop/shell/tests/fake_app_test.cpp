#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "wendlow/shell/fake.hpp"

namespace wendlow::shell {
namespace {

struct Counter {
  std::atomic<int> value{0};
};

AppConfig one_window_config() {
  AppConfig c;
  c.product_name = "Test App";
  c.identifier = "dev.example.test";
  WindowConfig w;
  w.label = "main";
  w.title = "Test App";
  w.width = 460;
  w.height = 620;
  w.visible = false;
  c.windows.push_back(w);
  c.grant_decision = [](const GrantRequest& r) -> Result<void, std::string> {
    if (r.local && r.window == "main" &&
        (r.command == "event:listen" || r.command == "event:unlisten")) {
      return {};
    }
    return "Command " + std::string(r.command) + " not allowed by ACL";
  };
  return c;
}

AppBuilder builder_with_commands() {
  AppBuilder b;
  b.config(one_window_config());
  b.command("count", CommandKind::kInline, [](const CommandRequest& r) -> CommandAnswer {
    auto counter = r.state<Counter>("counter");
    if (!counter.ok()) return std::move(counter).error();
    return std::to_string(++(*counter)->value);
  });
  b.command("fail", CommandKind::kInline,
            [](const CommandRequest&) { return command_error("it broke"); });
  b.command("where", CommandKind::kSpawned, [](const CommandRequest& r) -> CommandAnswer {
    // Runs off the main thread, and may hand work to it.
    const bool off_main = !r.app().on_main_thread();
    bool ran_on_main = false;
    Status s = r.app().post_and_wait([&] { ran_on_main = r.app().on_main_thread(); });
    if (!s.ok()) return command_error(s.error().what());
    return std::string(off_main && ran_on_main ? "true" : "false");
  });
  return b;
}

TEST(FakeApp, StartCreatesTheWindowsHiddenRunsSetupAndReportsReady) {
  AppBuilder b = builder_with_commands();
  bool setup_saw_window = false;
  b.setup([&](App& app) -> Status {
    setup_saw_window = app.window("main") != nullptr;
    app.manage(std::make_shared<Counter>());
    return {};
  });
  FakeApp app(std::move(b));
  std::vector<RunEvent::Kind> events;
  ASSERT_TRUE(app.start([&](App&, RunEvent& e) { events.push_back(e.kind()); }).ok());
  EXPECT_TRUE(setup_saw_window);
  EXPECT_EQ(events, std::vector<RunEvent::Kind>{RunEvent::Kind::kReady});
  ASSERT_NE(app.fake_window("main"), nullptr);
  EXPECT_FALSE(app.fake_window("main")->is_visible());
  EXPECT_EQ(app.fake_window("main")->config().width, 460);
  EXPECT_EQ(app.window("other"), nullptr);
}

TEST(FakeApp, RunEndsWith101WhenSetupFails) {
  AppBuilder b = builder_with_commands();
  b.setup([](App&) -> Status { return Error("no tray"); });
  FakeApp app(std::move(b));
  EXPECT_EQ(app.run({}), 101);
}

TEST(FakeApp, CommandsAnswerJsonOrErrorTextAndReachManagedState) {
  FakeApp app(builder_with_commands());
  ASSERT_TRUE(app.start().ok());
  // Missing state: the shell's own text, naming the command and the key.
  auto missing = app.invoke("count");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, missing_state_text("count", "counter"));

  EXPECT_TRUE(app.manage(std::make_shared<Counter>()));
  EXPECT_FALSE(app.manage(std::make_shared<Counter>()));  // the first one stays
  EXPECT_EQ(app.invoke("count").value(), "1");
  EXPECT_EQ(app.invoke("count").value(), "2");
  EXPECT_EQ(app.invoke("fail").error().text, "it broke");

  // Names match exactly.
  EXPECT_EQ(app.invoke("Count").error().text, command_not_found_text("Count"));
  EXPECT_EQ(app.invoke("nope").error().text, "command nope not found");
}

TEST(FakeApp, SpawnedCommandsRunOffTheMainThreadAndCanPostToIt) {
  FakeApp app(builder_with_commands());
  ASSERT_TRUE(app.start().ok());
  EXPECT_EQ(app.invoke("where").value(), "true");

  // Without waiting: the answer comes from the command's thread once the posted call has run.
  std::atomic<bool> answered{false};
  app.invoke_async("where", "{}", FakeApp::local_main_page(),
                   [&](CommandAnswer a) { answered = a.ok() && a.value() == "true"; });
  while (!answered) app.run_posted_for(std::chrono::milliseconds(10));
}

TEST(FakeApp, OnlyTheLocalPageOfTheMainWindowIsAnswered) {
  FakeApp app(builder_with_commands());
  ASSERT_TRUE(app.start().ok());
  app.manage(std::make_shared<Counter>());
  struct Case {
    const char* window;
    const char* url;
    bool answered;
  };
  const Case cases[] = {
      {"main", "wendlow://localhost/index.html", true},
      {"main", "wendlow://localhost", true},
      {"main", "https://evil.example/index.html", false},
      {"main", "wendlow://localhost.evil/index.html", false},
      {"main", "wendlow://localhostx/", false},
      {"other", "wendlow://localhost/index.html", false},
  };
  for (const auto& c : cases) {
    PageCaller caller{c.window, c.window, c.url};
    auto a = app.invoke("count", "{}", caller);
    EXPECT_EQ(a.ok(), c.answered) << c.window << " " << c.url;
    if (!c.answered) {
      EXPECT_EQ(a.error().text, "command count not allowed from this page");
    }
  }
}

TEST(FakeApp, ShellCommandsGoThroughTheGrantDecisionAndOnlyListenHasAHandler) {
  FakeApp app(builder_with_commands());
  ASSERT_TRUE(app.start().ok());
  // Refused by the table: its text unchanged.
  EXPECT_EQ(app.invoke("window:set_size").error().text,
            "Command window:set_size not allowed by ACL");
  // A granted command without a handler in the bridge.
  AppBuilder b = builder_with_commands();
  b.config().grant_decision = [](const GrantRequest&) -> Result<void, std::string> { return {}; };
  FakeApp open(std::move(b));
  ASSERT_TRUE(open.start().ok());
  EXPECT_EQ(open.invoke("opener:open_path").error().text, "command opener:open_path not found");
  EXPECT_EQ(open.invoke("window:show").error().text, "command window:show not found");
  // No decision at all: refused.
  AppBuilder none = builder_with_commands();
  none.config().grant_decision = nullptr;
  FakeApp closed(std::move(none));
  ASSERT_TRUE(closed.start().ok());
  EXPECT_FALSE(closed.invoke("event:listen", R"({"event":"x"})").ok());
}

TEST(FakeApp, EmitReachesOnlyTheListenersOfThatEvent) {
  FakeApp app(builder_with_commands());
  ASSERT_TRUE(app.start().ok());
  app.emit("nobody-listens", "1");
  EXPECT_TRUE(app.delivered().empty());

  const auto id = app.invoke("event:listen", R"({"event":"desktop-update-status"})");
  ASSERT_TRUE(id.ok());
  EXPECT_FALSE(app.invoke("event:listen", R"({"nothing":1})").ok());
  app.emit("desktop-update-status", R"({"status":"checking"})");
  app.emit("other", "2");
  ASSERT_EQ(app.delivered().size(), 1u);
  EXPECT_EQ(app.delivered()[0].event, "desktop-update-status");
  EXPECT_EQ(app.delivered()[0].payload_json, R"({"status":"checking"})");
  EXPECT_EQ(std::to_string(app.delivered()[0].listener_id), id.value());
  EXPECT_EQ(app.emitted().size(), 3u);

  EXPECT_EQ(
      app.invoke("event:unlisten", R"({"event":"desktop-update-status","id":)" + id.value() + "}")
          .value(),
      "null");
  app.emit("desktop-update-status", "{}");
  EXPECT_EQ(app.delivered().size(), 1u);

  // A page that is replaced loses its listeners.
  ASSERT_TRUE(app.invoke("event:listen", R"({"event":"e"})").ok());
  app.forget_listeners("main");
  app.emit("e", "{}");
  EXPECT_EQ(app.delivered().size(), 1u);
}

TEST(FakeApp, ExitRequestsGoThroughTheRunEventHandler) {
  FakeApp app(builder_with_commands());
  std::vector<std::optional<int>> requests;
  ASSERT_TRUE(app.start([&](App&, RunEvent& e) {
                   if (e.kind() != RunEvent::Kind::kExitRequested) return;
                   requests.push_back(e.exit_code());
                   if (!e.exit_code()) e.prevent_exit();
                 })
                  .ok());
  // Closing the only window hides it and raises an exit request without a code, every time.
  ASSERT_TRUE(app.window("main")->show().ok());
  app.close_window("main");
  EXPECT_FALSE(app.window("main")->is_visible());
  ASSERT_TRUE(app.window("main")->show().ok());
  app.close_window("main");
  EXPECT_EQ(app.exit_code(), std::nullopt);
  EXPECT_EQ(requests.size(), 2u);
  // exit(0) from another thread is raised on the main thread and passes.
  std::thread([&] { app.exit(0); }).join();
  app.run_posted();
  EXPECT_EQ(app.exit_code(), 0);
  EXPECT_EQ(requests.back(), 0);
  // After the end nothing more can be posted.
  EXPECT_FALSE(app.post_to_main_thread([] {}).ok());
}

TEST(FakeApp, RunServesPostedCallsUntilExit) {
  FakeApp app(builder_with_commands());
  std::thread worker([&] {
    int seen = 0;
    ASSERT_TRUE(app.post_and_wait([&] { seen = app.on_main_thread() ? 1 : -1; }).ok());
    EXPECT_EQ(seen, 1);
    app.exit(3);
  });
  EXPECT_EQ(app.run({}), 3);
  worker.join();
  // Once the loop has ended, waiting for the main thread fails instead of hanging.
  std::thread late([&] { EXPECT_FALSE(app.post_and_wait([] {}).ok()); });
  late.join();
}

TEST(FakeApp, WindowStateFollowsShowHideAndFocus) {
  FakeApp app(builder_with_commands());
  ASSERT_TRUE(app.start().ok());
  FakeWindow* w = app.fake_window("main");
  ASSERT_TRUE(w->show().ok());
  ASSERT_TRUE(w->set_focus().ok());
  EXPECT_TRUE(w->is_visible());
  EXPECT_TRUE(w->focused());
  ASSERT_TRUE(w->hide().ok());
  EXPECT_FALSE(w->is_visible());
  EXPECT_FALSE(w->focused());
  w->fail_calls(true);
  EXPECT_FALSE(w->show().ok());
  EXPECT_FALSE(w->is_visible());
}

TEST(FakeApp, GoingAwayWakesACommandThatWaitsForTheMainThread) {
  AppBuilder b;
  std::atomic<bool> posted{false};
  std::atomic<bool> woke_with_error{false};
  b.command("wait", CommandKind::kSpawned, [&](const CommandRequest& r) -> CommandAnswer {
    posted = true;
    woke_with_error = !r.app().post_and_wait([] {}).ok();
    return json_null();
  });
  {
    FakeApp app(std::move(b));
    ASSERT_TRUE(app.start().ok());
    app.invoke_async("wait", "{}", FakeApp::local_main_page(), [](CommandAnswer) {});
    while (!posted) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }  // no run_posted(): the destructor must not wait forever
  EXPECT_TRUE(woke_with_error);
}

}  // namespace
}  // namespace wendlow::shell
