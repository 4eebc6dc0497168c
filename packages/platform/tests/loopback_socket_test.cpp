#include "wendlow/platform/loopback_socket.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace wendlow::platform {
namespace {

using namespace std::chrono_literals;

// Waits (a few seconds at most) for one socket to become ready.
bool ready(const LoopbackSocket& socket, bool for_sending = false) {
  SocketWait wait{&socket, for_sending};
  return wait_for_sockets(std::span(&wait, 1), 5s).ok() && wait.ready;
}

struct Pair {
  LoopbackListenSocket listener;
  LoopbackSocket client, server;
};

Pair connected_pair() {
  Pair p;
  auto listener = listen_on_loopback();
  EXPECT_TRUE(listener.ok()) << listener.error().what();
  p.listener = std::move(*listener);
  auto client = connect_to_loopback(p.listener.port);
  EXPECT_TRUE(client.ok()) << client.error().what();
  p.client = std::move(*client);
  EXPECT_TRUE(ready(p.listener.socket));
  if (auto accepted = accept_connection(p.listener.socket);
      accepted.ok() && accepted->has_value()) {
    p.server = std::move(accepted->value());
  } else {
    ADD_FAILURE() << "no connection to accept";
  }
  return p;
}

std::string receive_all_waiting(const LoopbackSocket& socket, Received& last) {
  std::string out;
  std::array<char, 64> buf{};
  for (;;) {
    auto got = receive_some(socket, buf);
    EXPECT_TRUE(got.ok());
    last = *got;
    if (got->bytes == 0) return out;
    out.append(buf.data(), got->bytes);
  }
}

TEST(LoopbackSocket, ListensOnAPortOfItsOwnAndAcceptsNothingUntilAsked) {
  auto a = listen_on_loopback();
  auto b = listen_on_loopback();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_GT(a->port, 0);
  EXPECT_NE(a->port, b->port);
  auto none = accept_connection(a->socket);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  SocketWait wait{&a->socket};
  ASSERT_TRUE(wait_for_sockets(std::span(&wait, 1), 20ms));
  EXPECT_FALSE(wait.ready);
}

TEST(LoopbackSocket, CarriesBytesBothWaysAndReportsTheEnd) {
  Pair p = connected_pair();
  std::array<char, 16> buf{};
  auto nothing = receive_some(p.server, buf);
  ASSERT_TRUE(nothing.ok());
  EXPECT_TRUE(nothing->would_block);

  ASSERT_EQ(send_some(p.client, "GET / HTTP/1.1\r\n").value(), 16u);
  ASSERT_TRUE(ready(p.server));
  Received last;
  EXPECT_EQ(receive_all_waiting(p.server, last), "GET / HTTP/1.1\r\n");
  EXPECT_TRUE(last.would_block);

  ASSERT_TRUE(ready(p.server, true));
  ASSERT_EQ(send_some(p.server, "answer").value(), 6u);
  shutdown_sending(p.server);
  ASSERT_TRUE(ready(p.client));
  std::string answer;
  while (!last.ended) {
    ASSERT_TRUE(ready(p.client));
    answer += receive_all_waiting(p.client, last);
  }
  EXPECT_EQ(answer, "answer");

  p.client.close();
  EXPECT_FALSE(p.client.is_open());
  ASSERT_TRUE(ready(p.server));
  receive_all_waiting(p.server, last);
  EXPECT_TRUE(last.ended);
}

TEST(LoopbackSocket, SendingToAPeerThatIsGoneFailsWithoutASignal) {
  Pair p = connected_pair();
  p.client.close();
  // The first send may still be taken; the peer's reset makes a later one fail.
  bool failed = false;
  for (int i = 0; i < 200 && !failed; ++i) {
    failed = !send_some(p.server, std::string(1024, 'x')).ok();
    if (!failed) (void)ready(p.server);
  }
  EXPECT_TRUE(failed);
}

TEST(LoopbackSocket, NothingListensOnAClosedPort) {
  int port = 0;
  {
    auto listener = listen_on_loopback();
    ASSERT_TRUE(listener.ok());
    port = listener->port;
  }
  EXPECT_FALSE(connect_to_loopback(port).ok());
}

}  // namespace
}  // namespace wendlow::platform
