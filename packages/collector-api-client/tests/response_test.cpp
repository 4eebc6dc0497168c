#include "wendlow/api/response.hpp"

#include <gtest/gtest.h>

namespace wendlow::api {
namespace {

using K = ApiError::Kind;

struct Expect {
  enum { Ack, Retry, Fail } what;
  K kind = K::InternalServerError;
  std::string display;
  IngestAck ack{};
};

struct Case {
  int status;
  std::string body;
  Expect expect;
};

TEST(ClassifyIngestResponse, ByStatusAndBody) {
  const Case cases[] = {
      {202, "{}", {Expect::Ack, {}, "", {0, 0}}},
      {202, R"({"sessions":5,"skipped_conflict":null})", {Expect::Ack, {}, "", {5, 0}}},
      {202, R"( {"sessions":1,"skipped_conflict":2,"x":[1,{"y":null}]} )", {Expect::Ack, {}, "", {1, 2}}},
      {202, R"({"sessions":4294967295})", {Expect::Ack, {}, "", {4294967295u, 0}}},
      {202, R"({"sessions":4294967296,"skipped_conflict":3})", {Expect::Ack, {}, "", {0, 0}}},
      {202, R"({"sessions":-1,"skipped_conflict":3})", {Expect::Ack, {}, "", {0, 0}}},
      {202, R"({"sessions":"5","skipped_conflict":3})", {Expect::Ack, {}, "", {0, 0}}},
      {202, R"({"sessions":1.5})", {Expect::Ack, {}, "", {0, 0}}},
      {202, R"({"sessions":1,"sessions":2})", {Expect::Ack, {}, "", {0, 0}}},
      {202, R"({"sessions":1} x)", {Expect::Ack, {}, "", {0, 0}}},
      {202, "", {Expect::Ack, {}, "", {0, 0}}},
      {202, "[1]", {Expect::Ack, {}, "", {0, 0}}},
      {200, R"({"sessions":1})", {Expect::Fail, K::InternalServerError, "internal server error"}},
      {204, "", {Expect::Fail, K::InternalServerError, "internal server error"}},
      {302, "", {Expect::Fail, K::InternalServerError, "internal server error"}},
      {400, "", {Expect::Fail, K::InvalidEnvelope, "invalid envelope"}},
      {401, "", {Expect::Fail, K::Unauthorized, "unauthorized: "}},
      {401, R"({"reason":"revoked"})", {Expect::Fail, K::Unauthorized, "unauthorized: revoked"}},
      {401, R"({"reason":"a","reason":"b"})", {Expect::Fail, K::Unauthorized, "unauthorized: "}},
      {401, R"({"reason":5})", {Expect::Fail, K::Unauthorized, "unauthorized: "}},
      {413, "", {Expect::Fail, K::PayloadTooLarge, "payload too large"}},
      {426, R"({"detail":"too old"})", {Expect::Fail, K::UpgradeRequired, "upgrade required: too old"}},
      {426, "nope", {Expect::Fail, K::UpgradeRequired, "upgrade required: "}},
      {429, "", {Expect::Fail, K::RateLimited, "rate limited"}},
      {503, R"({"error":"enqueue_failed"})", {Expect::Fail, K::EnqueueFailed, "enqueue failed"}},
      {503, R"({"error":"policy_unavailable","other":{"a":[]}})", {Expect::Retry, {}, "", {}}},
      {503, R"({"error":"session_claim_unavailable"})",
       {Expect::Fail, K::SessionClaimUnavailable, "session claim unavailable"}},
      {503, R"({"error":"Policy_Unavailable"})", {Expect::Fail, K::InternalServerError, "internal server error"}},
      {503, "", {Expect::Fail, K::InternalServerError, "internal server error"}},
      {500, R"({"error":"policy_unavailable"})", {Expect::Fail, K::InternalServerError, "internal server error"}},
      {402, "", {Expect::Fail, K::InternalServerError, "internal server error"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    auto outcome = classify_ingest_response(static_cast<std::uint16_t>(c.status), c.body);
    switch (c.expect.what) {
      case Expect::Ack: {
        auto* ack = std::get_if<IngestAck>(&outcome);
        ASSERT_NE(ack, nullptr);
        EXPECT_EQ(ack->sessions, c.expect.ack.sessions);
        EXPECT_EQ(ack->skipped_conflict, c.expect.ack.skipped_conflict);
        break;
      }
      case Expect::Retry:
        EXPECT_TRUE(std::holds_alternative<RetryPolicyUnavailable>(outcome));
        break;
      case Expect::Fail: {
        auto* err = std::get_if<ApiError>(&outcome);
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->kind(), c.expect.kind);
        EXPECT_EQ(err->display(), c.expect.display);
        break;
      }
    }
  }
}

TEST(ClassifyIngestResponse, UpgradeRequirementFields) {
  auto outcome = classify_ingest_response(
      426, R"({"detail":"d","min_desktop_version":"1.2.0","min_parser_version":null})");
  const auto& err = std::get<ApiError>(outcome);
  EXPECT_EQ(err.upgrade().detail, "d");
  EXPECT_EQ(err.upgrade().min_desktop_version, "1.2.0");
  EXPECT_EQ(err.upgrade().min_parser_version, "");
  EXPECT_TRUE(err.stops_source());
}

TEST(ApiError, TransportShowsOnlyTheOutermostMessage) {
  auto err = ApiError::transport(Error("writer exploded").context("serialize envelope to JSON"));
  EXPECT_EQ(err.display(), "transport error: serialize envelope to JSON");
  EXPECT_FALSE(err.stops_source());
  EXPECT_TRUE(ApiError::simple(ApiError::Kind::RateLimited).stops_source());
  EXPECT_TRUE(ApiError::unauthorized("").stops_source());
  EXPECT_FALSE(ApiError::simple(ApiError::Kind::PayloadTooLarge).stops_source());
}

}  // namespace
}  // namespace wendlow::api
