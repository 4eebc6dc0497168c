#include "wendlow/desktop/actions.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "wendlow/desktop/app_config.hpp"
#include "wendlow/desktop/log_event.hpp"
#include "wendlow/embedder/connection.hpp"
#include "wendlow/embedder/state_dir.hpp"
#include "wendlow/platform/memory_credential_store.hpp"
#include "wendlow/platform/testing/scoped_env.hpp"
#include "wendlow/platform/testing/temp_dir.hpp"

namespace wendlow::desktop {
namespace {

using platform::testing::ScopedEnv;
using platform::testing::TempDir;

class ActionsTest : public ::testing::Test {
 protected:
  ActionsTest() {
    previous_sink_ = set_log_sink([this](const LogEvent& e) { logs_.push_back(e); });
  }
  ~ActionsTest() override { set_log_sink(std::move(previous_sink_)); }

  void write_record() {
    ASSERT_TRUE(embedder::save_connection(
        dir_.path(), embedder::Connection{"org_a", "col", "https://backend.example.test", "", 1}));
  }

  // A connector whose sign-in fails with `text`, counting its calls.
  Connector failing_connector(std::string text) {
    ConnectorOptions options;
    options.store = &store_;
    options.sign_in = [this, text](std::string_view, std::string_view) -> embedder::LoginResult {
      ++sign_ins_;
      return Error(text);
    };
    return Connector(std::move(options));
  }

  TempDir dir_;
  ScopedEnv state_env_{std::string(embedder::kStateDirEnv), dir_.path().string()};
  ScopedEnv web_env_{kWebUrlEnv, std::nullopt};
  platform::MemoryCredentialStore store_;
  AppStateBus bus_;
  int sign_ins_ = 0;
  std::vector<LogEvent> logs_;
  LogSink previous_sink_;
};

TEST_F(ActionsTest, ANeededSignInFailsWithoutAConnectorAndQueuesNothing) {
  auto [handle, receiver] = engine_queue();
  auto queued = sign_in_then_queue(&bus_, nullptr, &handle, EngineCommand::kStart);
  ASSERT_FALSE(queued);
  EXPECT_EQ(queued.error().what(), "the connector is not available");
  Connector connector = failing_connector("browser closed");
  queued = sign_in_then_queue(nullptr, &connector, &handle, EngineCommand::kStart);
  ASSERT_FALSE(queued);
  EXPECT_EQ(queued.error().what(), "the connector is not available");
  EXPECT_EQ(sign_ins_, 0);
}

TEST_F(ActionsTest, AFailedSignInIsTheError) {
  auto [handle, receiver] = engine_queue();
  Connector connector = failing_connector("browser closed");
  auto queued = sign_in_then_queue(&bus_, &connector, &handle, EngineCommand::kSyncNow);
  ASSERT_FALSE(queued);
  EXPECT_EQ(queued.error().what(), "browser closed");
  EXPECT_EQ(sign_ins_, 1);
}

TEST_F(ActionsTest, AnExistingConnectionIsUsedAsItIs) {
  write_record();
  Connector connector = failing_connector("never called");
  auto [handle, receiver] = engine_queue();
  auto queued = sign_in_then_queue(nullptr, nullptr, &handle, EngineCommand::kSyncNow);
  ASSERT_TRUE(queued);
  EXPECT_TRUE(*queued);
  // No engine, or one that has ended: the command is not taken.
  queued = sign_in_then_queue(&bus_, &connector, nullptr, EngineCommand::kSyncNow);
  ASSERT_TRUE(queued);
  EXPECT_FALSE(*queued);
  const EngineHandle gone;
  queued = sign_in_then_queue(&bus_, &connector, &gone, EngineCommand::kSyncNow);
  ASSERT_TRUE(queued);
  EXPECT_FALSE(*queued);
  EXPECT_EQ(sign_ins_, 0);
}

TEST_F(ActionsTest, AFailedDashboardOpenIsLoggedUnderTheCallersTarget) {
  struct Opener : platform::UrlOpener {
    std::vector<std::string> urls;
    Status open_url(std::string_view url) override {
      urls.emplace_back(url);
      return Error("no browser");
    }
  } opener;
  open_dashboard(opener, "wendlow::desktop::test");
  EXPECT_EQ(opener.urls, std::vector<std::string>{std::string(kDashboardUrl)});
  ASSERT_EQ(logs_.size(), 1u);
  EXPECT_EQ(logs_[0].level, LogLevel::kError);
  EXPECT_EQ(logs_[0].target, "wendlow::desktop::test");
  EXPECT_EQ(logs_[0].message, "failed to open dashboard");
  EXPECT_EQ(logs_[0].fields,
            (std::vector<std::pair<std::string, LogValue>>{{"error", LogValue("no browser")}}));
}

}  // namespace
}  // namespace wendlow::desktop
