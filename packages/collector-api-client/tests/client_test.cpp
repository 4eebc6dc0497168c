#include "wendlow/api/client.hpp"

#include <gtest/gtest.h>
#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <psapi.h>
// clang-format on
#else
#include <sys/resource.h>
#endif

#include <memory>

#include "fake_ingest.hpp"
#include "retry.hpp"
#include "wendlow/platform/loopback_socket.hpp"
#include "wendlow/platform/testing/scoped_env.hpp"

namespace wendlow::api {
namespace {

using wendlow::testing::FakeIngestServer;
using wendlow::testing::RecordedRequest;
using wendlow::testing::ScriptedReply;

IngestBatch small_batch() {
  IngestBatch b;
  b.collector_batch_id = "desktop-42";
  b.desktop_version = "0.1.0";
  b.parser_version = "0.1.0";
  b.source = parser::SourceKind::Codex;
  parser::MessageFact m;
  m.vendor_session_id = "s\"1";
  b.facts.messages.push_back(m);
  return b;
}

IngestClient client_for(const std::string& base, std::uint32_t retries = 3,
                        std::string secret = "sec-123") {
  IngestClientConfig cfg;
  cfg.base_url = base;
  cfg.collector_secret = std::move(secret);
  cfg.retry_base_delay = std::chrono::milliseconds(1);
  cfg.max_retries = retries;
  cfg.request_timeout = std::chrono::milliseconds(5000);
  return std::move(build_http_client(cfg).value());
}

// A port on 127.0.0.1 with nothing listening: the one a listener had until it was closed.
int closed_port() {
  auto listener = platform::listen_on_loopback();
  EXPECT_TRUE(listener.ok()) << listener.error().what();
  return listener.ok() ? listener->port : 0;
}

TEST(IngestUrl, TrailingSlashes) {
  EXPECT_EQ(ingest_url("https://x.test"), "https://x.test/v1/ingest");
  EXPECT_EQ(ingest_url("https://x.test/"), "https://x.test/v1/ingest");
  EXPECT_EQ(ingest_url("https://x.test//"), "https://x.test/v1/ingest");
  EXPECT_EQ(ingest_url("https://x.test/base/"), "https://x.test/base/v1/ingest");
}

// The cause is said once: not again when curl's own text already ends with it.
TEST(DescribeTransportError, NamesACauseOnce) {
  const struct {
    std::string detail;
    std::string want;
  } cases[] = {
      {"Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server",
       "Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server; "
       "kind=connect"},
      {"Connection refused by peer",
       "Connection refused by peer; kind=connect; caused by: Couldn't connect to server"},
      {"", "Couldn't connect to server; kind=connect"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe_transport_error(7 /* CURLE_COULDNT_CONNECT */, c.detail), c.want);
  }
}

TEST(BackoffDelay, DoublesUpToThirtySeconds) {
  using std::chrono::milliseconds;
  const std::pair<std::uint32_t, std::int64_t> cases[] = {
      {0, 250}, {1, 500}, {2, 1000}, {6, 16000}, {7, 30000}, {31, 30000}, {32, 30000}, {40, 30000}};
  for (auto [attempt, want] : cases) {
    EXPECT_EQ(backoff_delay(milliseconds(250), attempt).count(), want) << attempt;
  }
  EXPECT_EQ(backoff_delay(milliseconds(0), 40).count(), 0);
}

TEST(Envelope, HeaderThenFactsExactly) {
  EXPECT_EQ(
      ingest_envelope_json(small_batch()).substr(0, 120),
      std::string(R"({"batch":{"source":"codex","collector_batch_id":"desktop-42",)"
                  R"("desktop_version":"0.1.0","parser_version":"0.1.0"},"facts":{"messages":[{)"
                  R"("vendor_session_id":"s\"1",)")
          .substr(0, 120));
  IngestBatch empty;
  empty.collector_batch_id = "a\nb\x1f\x7f\"\\\xc3\xa9";
  empty.desktop_version = "0.1.0";
  empty.parser_version = "0.1.0";
  EXPECT_EQ(ingest_envelope_json(empty),
            R"({"batch":{"source":"claude","collector_batch_id":"a\nb\u001f)"
            "\x7f"
            R"(\"\\)"
            "\xc3\xa9"
            R"(","desktop_version":"0.1.0",)"
            R"("parser_version":"0.1.0"},"facts":{"messages":[],"tool_events":[],"file_events":[],)"
            R"("capability_snapshots":[],"pull_request_links":[]}})");
}

// Facts handed over as their JSON texts make the very body their structs make.
TEST(Envelope, FactTextsWriteTheBodyOfTheFactsTheyCameFrom) {
  IngestBatch structs = small_batch();
  parser::MessageFact second;
  second.vendor_session_id = "s2";
  second.model = "caf\xc3\xa9 \"quoted\"\n";
  structs.facts.messages.push_back(second);
  parser::ToolEventFact tool;
  tool.vendor_session_id = "s2";
  tool.tool_name = "Bash";
  structs.facts.tool_events.push_back(tool);
  parser::PullRequestLinkFact link;
  link.url = "https://example.test/o/r/pull/7";
  structs.facts.pull_request_links.push_back(link);

  IngestBatch texts = small_batch();
  texts.facts = {};
  for (const auto& m : structs.facts.messages)
    texts.fact_texts.lists[0].push_back(parser::fact_json(m));
  texts.fact_texts.lists[1].push_back(parser::fact_json(tool));
  texts.fact_texts.lists[4].push_back(parser::fact_json(link));
  EXPECT_EQ(ingest_envelope_json(texts), ingest_envelope_json(structs));
}

TEST(DecodeResponseText, CharsetAndByteOrderMark) {
  struct Case {
    std::string body, content_type, want;
  };
  const Case cases[] = {
      {"{}", "", "{}"},
      {"caf\xc3\xa9", "application/json", "caf\xc3\xa9"},
      {"a\xff"
       "b",
       "application/json; charset=utf-8",
       "a\xef\xbf\xbd"
       "b"},
      {"caf\xe9", "text/plain; charset=ISO-8859-1", "caf\xc3\xa9"},
      {"caf\xe9", "text/plain; charset=\"latin1\"", "caf\xc3\xa9"},
      {"caf\xe9", "text/plain; charset=klingon", "caf\xef\xbf\xbd"},
      {"caf\xe9", "not a media type; charset=latin1", "caf\xef\xbf\xbd"},
      {"caf\xe9", "text/plain; charset=latin1\x01", "caf\xef\xbf\xbd"},
      {std::string("{\0}\0", 4), "application/json; charset=utf-16le", "{}"},
      {std::string("\0{\0}", 4), "application/json; charset=utf-16be", "{}"},
      {std::string("\xff\xfe{\0}\0", 6), "application/json; charset=utf-8", "{}"},
      {std::string("\xfe\xff\0{\0}", 6), "", "{}"},
      {"\xef\xbb\xbf{}", "text/plain; charset=latin1", "{}"},
      {std::string("\x00\xd8x\x00", 4), "text/plain; charset=utf-16le", "\xef\xbf\xbdx"},
      {"caf\xe9", "text/plain; charset=x-cp1252", "caf\xc3\xa9"},
      {"caf\xe9", "text/plain; charset=ISO8859-1", "caf\xc3\xa9"},
      {"\x80", "text/plain; charset=ascii", "\xe2\x82\xac"},
      {std::string("{\0}\0", 4), "application/json; charset=UCS-2", "{}"},
      {std::string("{\0}\0", 4), "application/json; charset=utf-16", "{}"},
      {std::string("\0{\0}", 4), "application/json; charset=unicodeFFFE", "{}"},
      {"{\"reason\":\"x\"}", "application/json; charset=iso-2022-kr", "\xef\xbf\xbd"},
      {"", "application/json; charset=replacement", ""},
      {"\xef\xbb\xbf{}", "application/json; charset=hz-gb-2312", "{}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_response_text(c.body, c.content_type), c.want) << c.content_type;
  }
}

TEST(PostBatch, SendsOneGzipBodyWithHeadersInOrder) {
  FakeIngestServer server([](const RecordedRequest&, std::size_t) {
    return ScriptedReply{202, R"({"sessions":3,"skipped_conflict":1})"};
  });
  const auto batch = small_batch();
  auto result = post_batch(client_for(server.base_url() + "//"), batch);
  ASSERT_TRUE(std::holds_alternative<IngestAck>(result));
  EXPECT_EQ(std::get<IngestAck>(result).sessions, 3u);

  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/v1/ingest");
  std::vector<std::string> ours;
  for (const auto& [k, v] : reqs[0].headers) {
    if (k == "X-Wendlow-Collector-Secret" || k == "Content-Type" || k == "Content-Encoding") {
      ours.push_back(k + ": " + v);
    }
  }
  EXPECT_EQ(ours,
            (std::vector<std::string>{"X-Wendlow-Collector-Secret: sec-123",
                                      "Content-Type: application/json", "Content-Encoding: gzip"}));
  auto [ok, json] = FakeIngestServer::gunzip(reqs[0].body);
  ASSERT_TRUE(ok) << "the body is not a gzip stream";
  EXPECT_EQ(json, ingest_envelope_json(batch));
  EXPECT_LT(reqs[0].body.size(), json.size() + 32);
}

// A service that keeps connections open gets every post of one client, and of its copies, on
// one connection.
TEST(PostBatch, PostsOfOneClientShareAConnectionTheServiceKeepsOpen) {
  FakeIngestServer server;
  server.set_keep_alive(true);
  const IngestClient client = client_for(server.base_url());
  const IngestClient copy = client;
  for (const IngestClient* c : {&client, &copy, &client}) {
    ASSERT_TRUE(std::holds_alternative<IngestAck>(post_batch(*c, small_batch())));
  }
  EXPECT_EQ(server.request_count(), 3u);
  EXPECT_EQ(server.connection_count(), 1u);
}

TEST(PostBatch, PolicyUnavailableIsRetriedWithTheSameBytes) {
  FakeIngestServer server([](const RecordedRequest&, std::size_t i) {
    if (i < 3) return ScriptedReply{503, R"({"error":"policy_unavailable"})"};
    return ScriptedReply{202, R"({"sessions":7})"};
  });
  auto result = post_batch(client_for(server.base_url()), small_batch());
  ASSERT_TRUE(std::holds_alternative<IngestAck>(result));
  EXPECT_EQ(std::get<IngestAck>(result).sessions, 7u);
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  for (const auto& r : reqs) EXPECT_EQ(r.body, reqs[0].body);
}

TEST(PostBatch, PolicyUnavailableEveryTimeEndsAsTransport) {
  FakeIngestServer server([](const RecordedRequest&, std::size_t) {
    return ScriptedReply{503, R"({"error":"policy_unavailable"})"};
  });
  for (std::uint32_t retries : {3u, 0u}) {
    const std::size_t before = server.request_count();
    auto result = post_batch(client_for(server.base_url(), retries), small_batch());
    const auto& err = std::get<ApiError>(result);
    EXPECT_EQ(err.kind(), ApiError::Kind::Transport);
    EXPECT_EQ(err.display(), "transport error: policy_unavailable after " +
                                 std::to_string(retries + 1) + " attempts");
    EXPECT_EQ(server.request_count() - before, retries + 1);
  }
}

TEST(PostBatch, FailedAnswersAreNotRetried) {
  for (int status : {429, 500, 401, 413, 302}) {
    FakeIngestServer server([status](const RecordedRequest&, std::size_t) {
      return ScriptedReply{status, "{}"};
    });
    auto result = post_batch(client_for(server.base_url()), small_batch());
    ASSERT_TRUE(std::holds_alternative<ApiError>(result)) << status;
    EXPECT_EQ(server.request_count(), 1u) << status;  // a redirect is not followed either
  }
}

TEST(PostBatch, SendFailuresAreRetriedThenReported) {
  const std::string base = "http://127.0.0.1:" + std::to_string(closed_port());
  auto result = post_batch(client_for(base), small_batch());
  const auto& err = std::get<ApiError>(result);
  ASSERT_EQ(err.kind(), ApiError::Kind::Transport);
  EXPECT_EQ(err.display().rfind("transport error: http send failed: ", 0), 0u) << err.display();
  EXPECT_NE(err.display().find("kind=connect"), std::string::npos) << err.display();
}

TEST(PostBatch, BaseUrlsThatAreNotAbsoluteHttpUrlsFailEveryAttempt) {
  FakeIngestServer server;
  const std::string port = std::to_string(server.port());
  // Each names the live server in some way, so anything sent would be recorded.
  const std::string bases[] = {
      "not a url at all",        "127.0.0.1:" + port, "localhost:" + port + "/base",
      "ftp://127.0.0.1:" + port, "file:///tmp",       ""};
  for (const auto& base : bases) {
    auto result = post_batch(client_for(base, 1), small_batch());
    const auto* err = std::get_if<ApiError>(&result);
    ASSERT_NE(err, nullptr) << base;
    EXPECT_EQ(err->display().rfind("transport error: http send failed: ", 0), 0u)
        << base << " -> " << err->display();
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(CheckIngestUrl, HttpsOrLoopbackOnly) {
  const std::pair<std::string, bool> cases[] = {
      {"https://ingest.example.com", true},
      {"https://ingest.example.com:8443/base/", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.1.2.3/x", true},
      {"http://localhost:9000", true},
      {"http://[::1]:9000/", true},
      {"http://ingest.example.com", false},
      {"HTTP://ingest.example.com", false},
      {"http://127.0.0.1.example.com", false},
      {"http://128.0.0.1", false},
      {"http://10.0.0.1", false},
      {"http://[::2]", false},
      {"ftp://127.0.0.1", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(check_ingest_url(url).ok(), ok) << url;
  EXPECT_NE(check_ingest_url("http://ingest.example.com").error().what().find("clear text"),
            std::string::npos);
}

TEST(PostBatch, PlainHttpToARemoteHostIsRefusedWithoutSending) {
  // The name resolves to nothing: had it been tried, the error would be a send failure.
  auto result = post_batch(client_for("http://ingest.invalid:1/", 3), small_batch());
  const auto* err = std::get_if<ApiError>(&result);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->kind(), ApiError::Kind::Transport);
  EXPECT_TRUE(err->stops_source());
  EXPECT_NE(err->display().find("never travels in clear text"), std::string::npos)
      << err->display();
}

// A proxy named by the environment never sees a plain-http upload to a loopback address (it
// would carry the secret in clear text); an https upload still goes through it, as a tunnel.
TEST(PostBatch, PlainHttpToLoopbackNeverGoesThroughAProxy) {
  FakeIngestServer proxy([](const RecordedRequest&, std::size_t) {
    return ScriptedReply{502, ""};
  });
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  std::vector<std::unique_ptr<platform::testing::ScopedEnv>> env;
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    env.push_back(std::make_unique<platform::testing::ScopedEnv>(name, proxy_url));
  }
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    env.push_back(std::make_unique<platform::testing::ScopedEnv>(name, std::nullopt));
  }

  FakeIngestServer ingest;
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    auto result = post_batch(client_for("http://" + host + ":" + std::to_string(ingest.port()), 0),
                             small_batch());
    EXPECT_TRUE(std::holds_alternative<IngestAck>(result));
  }
  EXPECT_EQ(ingest.request_count(), 2u);
  EXPECT_EQ(proxy.request_count(), 0u);

  // https keeps the proxy: it is asked for a tunnel to the host and sees nothing else.
  (void)post_batch(client_for("https://127.0.0.1:" + std::to_string(ingest.port()), 0),
                   small_batch());
  ASSERT_EQ(proxy.request_count(), 1u);
  EXPECT_EQ(proxy.requests()[0].method, "CONNECT");
  EXPECT_EQ(proxy.requests()[0].header("X-Wendlow-Collector-Secret"), "");
}

TEST(PostBatch, SecretIsSentUnchangedEvenWhenEmpty) {
  FakeIngestServer server;
  const std::string secrets[] = {"sec-123", "", "a b", "\xc3\xa9t\xc3\xa9"};
  for (const auto& secret : secrets) {
    const std::size_t before = server.request_count();
    auto result = post_batch(client_for(server.base_url(), 0, secret), small_batch());
    ASSERT_TRUE(std::holds_alternative<IngestAck>(result)) << secret;
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), before + 1);
    std::vector<std::string> values;
    for (const auto& [k, v] : reqs.back().headers) {
      if (k == "X-Wendlow-Collector-Secret") values.push_back(v);
    }
    EXPECT_EQ(values, std::vector<std::string>{secret}) << "secret '" << secret << "'";
  }
}

TEST(PostBatch, SecretThatIsNotAHeaderValueIsNeverSent) {
  FakeIngestServer server;
  for (const std::string& secret :
       std::vector<std::string>{"a\r\nX-Evil: 1", std::string("a\0b", 3), "tab\tok?\x7f"}) {
    auto result = post_batch(client_for(server.base_url(), 1, secret), small_batch());
    const auto& err = std::get<ApiError>(result);
    EXPECT_EQ(err.kind(), ApiError::Kind::Transport);
    EXPECT_EQ(err.display().find(secret), std::string::npos);  // the secret is never echoed
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(PostBatch, UnreadableBodyIsClassifiedAsEmpty) {
  FakeIngestServer server([](const RecordedRequest&, std::size_t) {
    ScriptedReply r{202, R"({"sessions":9,"skipped_conflict":9})"};
    r.truncate_body = true;
    return r;
  });
  auto result = post_batch(client_for(server.base_url()), small_batch());
  ASSERT_TRUE(std::holds_alternative<IngestAck>(result));
  EXPECT_EQ(std::get<IngestAck>(result).sessions, 0u);
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(PostBatch, OversizedBodiesAreRefusedLocally) {
  FakeIngestServer server;
  IngestBatch big = small_batch();
  // Highly compressible: the JSON text is over the limit while its gzip form is tiny.
  parser::ToolEventFact t;
  t.command_excerpt = std::string(kMaxBodyBytes, 'a');
  big.facts.tool_events.push_back(t);
  auto result = post_batch(client_for(server.base_url()), big);
  EXPECT_EQ(std::get<ApiError>(result).kind(), ApiError::Kind::PayloadTooLarge);
  EXPECT_EQ(server.request_count(), 0u);
}

// The most memory the process has held at once, in KiB.
long peak_rss_kb() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return static_cast<long>(counters.PeakWorkingSetSize / 1024);
#else
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
#endif
}

TEST(PostBatch, AnOversizedAnswerBodyIsNotReadAndTheStatusDecides) {
  // 300 MB of body after the answer: only the cap is read, memory stays flat, and a 202 is
  // accepted on its status alone.
  constexpr std::uint64_t kPadding = 300ull << 20;
  FakeIngestServer server([](const RecordedRequest&, std::size_t) {
    ScriptedReply r;
    r.body = R"({"sessions":7,"skipped_conflict":1})";
    r.body_padding = kPadding;
    return r;
  });
  const long before = peak_rss_kb();
  const auto result = post_batch(client_for(server.base_url()), small_batch());
  ASSERT_TRUE(std::holds_alternative<IngestAck>(result));
  EXPECT_EQ(std::get<IngestAck>(result).sessions, 0u);  // the body was not used
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_LT(peak_rss_kb() - before, 32 * 1024);
  EXPECT_LT(server.answer_bytes_sent(), kPadding / 4);  // the transfer ended early
}

TEST(PostBatch, AnAnswerWithinTheCapIsReadWhole) {
  FakeIngestServer server([](const RecordedRequest&, std::size_t) {
    ScriptedReply r;
    r.body = R"({"sessions":7,"skipped_conflict":1})";
    r.body_padding = kMaxAnswerBodyBytes - r.body.size();  // exactly the cap
    return r;
  });
  const auto result = post_batch(client_for(server.base_url()), small_batch());
  ASSERT_TRUE(std::holds_alternative<IngestAck>(result));
  EXPECT_EQ(std::get<IngestAck>(result).sessions, 7u);
}

TEST(PostBatch, ASilentServiceIsGivenUpAfterTheLowSpeedTime) {
  // Accepts the connection and the request and never answers.
  FakeIngestServer server([](const RecordedRequest&, std::size_t) {
    ScriptedReply r;
    r.delay = std::chrono::hours(1);
    return r;
  });
  IngestClientConfig cfg;
  cfg.base_url = server.base_url();
  cfg.collector_secret = "s";
  cfg.retry_base_delay = std::chrono::milliseconds(1);
  cfg.max_retries = 1;
  cfg.low_speed_time = std::chrono::seconds(1);
  const auto start = std::chrono::steady_clock::now();
  const auto result = post_batch(build_http_client(cfg).value(), small_batch());
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(std::holds_alternative<ApiError>(result));
  const auto& err = std::get<ApiError>(result);
  EXPECT_EQ(err.kind(), ApiError::Kind::Transport);
  EXPECT_TRUE(err.unreachable());
  EXPECT_TRUE(err.stops_source());
  EXPECT_NE(err.display().find("http send failed"), std::string::npos) << err.display();
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_LT(elapsed, std::chrono::seconds(10));  // two attempts of about 1 s, not 2 x 120 s
}

TEST(PostBatch, StopRequestAbandonsTheCall) {
  FakeIngestServer server([](const RecordedRequest&, std::size_t) {
    ScriptedReply r;
    r.delay = std::chrono::milliseconds(3000);
    return r;
  });
  std::stop_source stop;
  std::thread stopper([&] {
    server.wait_for_requests(1, std::chrono::seconds(5));
    stop.request_stop();
  });
  auto result = post_batch(client_for(server.base_url()), small_batch(), stop.get_token());
  stopper.join();
  // Waiting for the (accepting) answer would have returned an acknowledgement.
  EXPECT_TRUE(std::holds_alternative<ApiError>(result));
  EXPECT_EQ(server.request_count(), 1u);  // and no further attempt was made
}

// A stop during the wait before a retry ends the wait: each call here would otherwise sleep half a
// minute (the longest wait) before each of its next attempts. Stopped many times, since a wait
// that missed its wake-up did so only now and then.
TEST(PostBatch, StopRequestEndsTheWaitBeforeARetry) {
  IngestClientConfig cfg;
  cfg.base_url = "http://127.0.0.1:" + std::to_string(closed_port());
  cfg.collector_secret = "s";
  cfg.retry_base_delay = std::chrono::seconds(30);
  cfg.max_retries = 3;
  const auto client = std::move(build_http_client(cfg).value());
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) {
    std::stop_source stop;
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      stop.request_stop();
    });
    const auto result = post_batch(client, small_batch(), stop.get_token());
    stopper.join();
    ASSERT_TRUE(std::holds_alternative<ApiError>(result));
    EXPECT_NE(std::get<ApiError>(result).display().find("abandoned"), std::string::npos)
        << std::get<ApiError>(result).display();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
}

}  // namespace
}  // namespace wendlow::api
