#include "wendlow/shell/bridge.hpp"

#include <gtest/gtest.h>

namespace wendlow::shell {
namespace {

TEST(ParseBridgeMessage, TakesIdCommandAndArguments) {
  auto m = parse_bridge_message(R"({"id":7,"cmd":"connection_status","args":{"a":[1,"x"]}})");
  ASSERT_TRUE(m.ok()) << m.error().what();
  EXPECT_EQ(m->id, 7u);
  EXPECT_EQ(m->command, "connection_status");
  EXPECT_EQ(m->args_json, R"({"a":[1,"x"]})");
  auto bare = parse_bridge_message(R"({"id":1,"cmd":"pause"})");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->args_json, "{}");
}

TEST(ParseBridgeMessage, RefusesAnythingElse) {
  for (const char* bad : {"", "[]", "{", R"({"cmd":"x"})", R"({"id":0,"cmd":"x"})",
                          R"({"id":-1,"cmd":"x"})", R"({"id":"1","cmd":"x"})", R"({"id":1})",
                          R"({"id":1,"cmd":2})", R"({"id":1,"cmd":"x","args":[]})"}) {
    EXPECT_FALSE(parse_bridge_message(bad).ok()) << bad;
  }
}

TEST(BridgeScripts, AnswerAndDeliverAsJavaScriptCalls) {
  EXPECT_EQ(bridge_reply_script(3, std::string(R"({"a":1})")),
            R"(window.__WENDLOW_NATIVE__.reply(3,true,{"a":1});)");
  EXPECT_EQ(bridge_reply_script(4, command_error("a \"quoted\"\n</script>")),
            R"(window.__WENDLOW_NATIVE__.reply(4,false,"a \"quoted\"\n</script>");)");
  EXPECT_EQ(bridge_event_script(2, "desktop-update-status", R"({"status":"idle"})"),
            R"(window.__WENDLOW_NATIVE__.event(2,"desktop-update-status",{"status":"idle"});)");
  EXPECT_NE(page_bridge_script().find("__WENDLOW__"), std::string_view::npos);
}

}  // namespace
}  // namespace wendlow::shell
