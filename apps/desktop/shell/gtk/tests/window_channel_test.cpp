// The channel to the window processes: its framing, the strict check of every message against
// its shape, and the channel on a real socket pair and main loop.
#include "window_channel.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace wendlow::shell::window_ipc {
namespace {

std::string header(std::uint32_t n) {
  std::string h;
  for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  return h;
}

std::vector<std::string> drain(FrameDecoder& decoder) {
  std::vector<std::string> frames;
  while (auto frame = decoder.next()) frames.push_back(*frame);
  return frames;
}

TEST(FrameDecoder, CutsFramesHoweverTheBytesArrive) {
  const std::string stream =
      encode_frame("{\"t\":\"show\"}") + encode_frame("") + encode_frame(std::string(70000, 'x'));
  for (const std::size_t chunk :
       {std::size_t{1}, std::size_t{3}, std::size_t{4096}, stream.size()}) {
    FrameDecoder decoder;
    std::vector<std::string> frames;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      ASSERT_TRUE(decoder.feed(std::string_view(stream).substr(at, chunk)).ok());
      for (auto& f : drain(decoder)) frames.push_back(f);
    }
    ASSERT_EQ(frames.size(), 3u) << "chunks of " << chunk;
    EXPECT_EQ(frames[0], "{\"t\":\"show\"}");
    EXPECT_EQ(frames[1], "");
    EXPECT_EQ(frames[2], std::string(70000, 'x'));
    EXPECT_FALSE(decoder.broken());
  }
}

TEST(FrameDecoder, BreaksForGoodOnALengthAboveTheCap) {
  const auto too_long = static_cast<std::uint32_t>(kMaxFrame + 1);
  {
    FrameDecoder decoder;
    EXPECT_FALSE(decoder.feed(header(too_long)).ok());
    EXPECT_TRUE(decoder.broken());
    EXPECT_FALSE(decoder.feed(encode_frame("{}")).ok());
    EXPECT_FALSE(decoder.next().has_value());
  }
  {
    // A good frame first is still delivered; the long one after it is never waited for.
    FrameDecoder decoder;
    ASSERT_TRUE(decoder.feed(encode_frame("a") + header(0xffffffffu)).ok());
    EXPECT_EQ(decoder.next(), std::optional<std::string>("a"));
    EXPECT_FALSE(decoder.next().has_value());
    EXPECT_TRUE(decoder.broken());
  }
  {
    FrameDecoder decoder;
    ASSERT_TRUE(decoder.feed(header(static_cast<std::uint32_t>(kMaxFrame))).ok());
    EXPECT_FALSE(decoder.broken());
  }
}

struct MessageCase {
  const char* json;
  const char* error;  // nullptr: accepted
};

TEST(ParseMessage, TakesExactlyTheShapesOfTheProgramsSide) {
  const MessageCase cases[] = {
      {R"({"t":"call","url":"wendlow://localhost/index.html","message":"{}"})", nullptr},
      {R"({"t":"asset","id":7,"uri":"wendlow://localhost/a.js","path":"/a.js"})", nullptr},
      {R"({"t":"committed"})", nullptr},
      {R"({"t":"closed"})", nullptr},
      {R"({"t":"log","level":"warn","domain":"WebKit","message":"m"})", nullptr},
      {R"({"t":"asset","id":9007199254740991,"uri":"u","path":"p"})", nullptr},
      {"not json", "not JSON"},
      {R"({"t":"closed",})", "not JSON"},
      {R"({"t":"closed"} // more)", "not JSON"},
      {R"({"t":"closed"} {"t":"closed"})", "not JSON"},
      {R"(["closed"])", "not a JSON object"},
      {R"({"type":"closed"})", "no message type"},
      {R"({"t":7})", "no message type"},
      {R"({"t":"open"})", "unknown message type \"open\""},
      {R"({"t":"run","script":"x"})", "unknown message type \"run\""},
      {R"({"t":"closed","x":1})", "message closed has fields it should not have"},
      {R"({"t":"call","url":"u"})", "message call has fields it should not have"},
      {R"({"t":"call","url":"u","msg":"m"})", "message call: field message is missing"},
      {R"({"t":"call","url":1,"message":"m"})", "message call: field url is not a string"},
      {R"({"t":"asset","id":"7","uri":"u","path":"p"})", "message asset: field id is not a count"},
      {R"({"t":"asset","id":-1,"uri":"u","path":"p"})", "message asset: field id is not a count"},
      {R"({"t":"asset","id":1.5,"uri":"u","path":"p"})", "message asset: field id is not a count"},
      {R"({"t":"asset","id":9007199254740992,"uri":"u","path":"p"})",
       "message asset: field id is not a count"},
      {R"({"t":"asset","id":18446744073709551615,"uri":"u","path":"p"})",
       "message asset: field id is not a count"},
  };
  for (const auto& c : cases) {
    auto m = parse_message(c.json, kHostMessages);
    if (c.error == nullptr) {
      EXPECT_TRUE(m.ok()) << c.json << ": " << m.error().what();
    } else {
      ASSERT_FALSE(m.ok()) << c.json;
      EXPECT_EQ(m.error().what().rfind(c.error, 0), 0u) << c.json << ": " << m.error().what();
    }
  }
}

TEST(ParseMessage, ReadsTheFieldsOfAComposedMessage) {
  auto m = parse_message(compose("open", {{"prgname", "p"},
                                          {"title", "T"},
                                          {"width", 460},
                                          {"height", 620},
                                          {"resizable", false},
                                          {"centered", true},
                                          {"page", "wendlow://localhost/index.html"},
                                          {"origin", "wendlow://localhost"},
                                          {"scheme", "wendlow"},
                                          {"icon_size", 0},
                                          {"icon", ""}}),
                         kWindowMessages);
  ASSERT_TRUE(m.ok()) << m.error().what();
  EXPECT_EQ(m->type(), "open");
  EXPECT_EQ(m->text("title"), "T");
  EXPECT_EQ(m->count("width"), 460u);
  EXPECT_FALSE(m->flag("resizable"));
  EXPECT_TRUE(m->flag("centered"));
  // What the window process takes is not what the program takes.
  EXPECT_FALSE(parse_message(compose("closed", {}), kWindowMessages).ok());
}

TEST(Base64, RoundTripsBytesAndRefusesWhatIsNotOfTheAlphabet) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  for (const std::string& b : {std::string(), std::string("a"), bytes}) {
    auto back = from_base64(to_base64(b));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, b);
  }
  for (const char* bad : {"YQ=", "Y Q==", "YQ==\n", "Y*Q="}) {
    EXPECT_FALSE(from_base64(bad).ok()) << bad;
  }
}

// Both ends of a socket pair on this thread's main loop.
class ChannelPair : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0); }
  void TearDown() override {
    if (fds_[1] >= 0) close(fds_[1]);
  }
  // Turns the loop until `done`.
  template <typename F>
  static void run_until(F done) {
    while (!done()) g_main_context_iteration(nullptr, TRUE);
  }
  int fds_[2] = {-1, -1};
};

TEST_F(ChannelPair, CarriesFramesLargerThanTheSocketHoldsBothWays) {
  std::vector<std::string> at_a, at_b;
  std::optional<std::string> closed_a;
  FrameChannel a(
      fds_[0], [&](std::string f) { at_a.push_back(std::move(f)); },
      [&](std::string reason) { closed_a = reason; });
  auto b = std::make_unique<FrameChannel>(
      fds_[1], [&](std::string f) { at_b.push_back(std::move(f)); }, [](std::string) {});
  fds_[1] = -1;
  const std::string big(3 << 20, 'b');
  ASSERT_TRUE(a.send("one").ok());
  ASSERT_TRUE(a.send(big).ok());
  ASSERT_TRUE(a.send("three").ok());
  ASSERT_TRUE(b->send(big).ok());
  run_until([&] { return at_b.size() == 3 && at_a.size() == 1; });
  EXPECT_EQ(at_b[0], "one");
  EXPECT_EQ(at_b[1], big);
  EXPECT_EQ(at_b[2], "three");
  EXPECT_EQ(at_a[0], big);
  EXPECT_FALSE(a.send(std::string(kMaxFrame + 1, 'x')).ok());
  // The peer goes: the end is reported once, without a reason.
  b.reset();
  run_until([&] { return closed_a.has_value(); });
  EXPECT_EQ(*closed_a, "");
  EXPECT_FALSE(a.send("after").ok());
}

TEST_F(ChannelPair, ReportsAPeerThatBreaksTheFraming) {
  std::vector<std::string> frames;
  std::optional<std::string> closed;
  FrameChannel a(
      fds_[0], [&](std::string f) { frames.push_back(std::move(f)); },
      [&](std::string reason) { closed = reason; });
  const std::string bytes = encode_frame("fine") + header(0x7fffffffu);
  ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  run_until([&] { return closed.has_value(); });
  EXPECT_EQ(frames, std::vector<std::string>{"fine"});
  EXPECT_EQ(*closed, "a frame is longer than the channel takes");
}

TEST_F(ChannelPair, MayBeDestroyedByItsOwnFrameHandler) {
  std::unique_ptr<FrameChannel> a;
  int seen = 0;
  a = std::make_unique<FrameChannel>(
      fds_[0],
      [&](std::string) {
        ++seen;
        a.reset();
      },
      [](std::string) {});
  const std::string bytes = encode_frame("1") + encode_frame("2");
  ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  run_until([&] { return a == nullptr; });
  // The second frame arrived with the first but is not delivered to a channel that is gone.
  EXPECT_EQ(seen, 1);
}

}  // namespace
}  // namespace wendlow::shell::window_ipc
