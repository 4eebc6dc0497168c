#include "wendlow/embedder/login.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "callback_url.hpp"
#include "support/scripted_browser.hpp"
#include "wendlow/embedder/secret_store.hpp"
#include "wendlow/embedder/state_dir.hpp"
#include "wendlow/platform/loopback_socket.hpp"
#include "wendlow/platform/memory_credential_store.hpp"
#include "wendlow/platform/testing/scoped_env.hpp"
#include "wendlow/platform/testing/temp_dir.hpp"

namespace wendlow::embedder {
namespace {

using platform::testing::ScopedEnv;
using platform::testing::TempDir;
using testing::AuthorizeRequest;
using testing::Reply;
using testing::ScriptedBrowser;

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kPlain = "text/plain; charset=UTF-8";
constexpr std::string_view kSite = "https://backend.example.test";
constexpr std::string_view kIngest = "https://ingest.example.test";

// The five required keys with plain values, after `state`.
std::string complete_fields() {
  return "&secret=wcs_s3cret&org_id=org_1&collector_id=col_9&expires_at=1700000000000"
         "&convex_url=https%3A%2F%2Fdeploy.example.test";
}

std::string callback(const AuthorizeRequest& r, std::string_view rest) {
  return "/callback?state=" + r.state + std::string(rest);
}

TEST(PercentEncode, KeepsOnlyUnreservedBytes) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"http://127.0.0.1:4711/callback", "http%3A%2F%2F127.0.0.1%3A4711%2Fcallback"},
      {"a b+c&d=e%", "a%20b%2Bc%26d%3De%25"},
      {"caf\xC3\xA9", "caf%C3%A9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
}

TEST(AuthorizeUrl, OneSlashBeforeThePathWhateverTheSiteEndsWith) {
  for (const std::string_view site : {"https://b.test", "https://b.test/", "https://b.test///"}) {
    EXPECT_EQ(authorize_url(site, "http://127.0.0.1:5/callback", "00ff"),
              "https://b.test/collector/authorize?redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2F"
              "callback&state=00ff")
        << site;
  }
}

TEST(CallbackTarget, ParsesLikeAUrlOnTheLoopbackHost) {
  struct Case {
    std::string_view target;
    std::string_view path;  // empty: parsing fails
    std::optional<std::string_view> query;
    std::string_view error = "";
  };
  const Case cases[] = {
      {"/callback?state=1", "/callback", "state=1"},
      {"/callback", "/callback", std::nullopt},
      {"/callback?", "/callback", ""},
      {"/callback/", "/callback/", std::nullopt},
      {"/callback#x?state=1", "/callback", std::nullopt},
      {"/x/../callback?a", "/callback", "a"},
      {"/./callback", "/callback", std::nullopt},
      {"/%2E%2e/callback", "/callback", std::nullopt},
      {"\\callback", "/callback", std::nullopt},
      {"/call\tback", "/callback", std::nullopt},
      {"/%63allback", "/%63allback", std::nullopt},
      {"/callback/..", "/", std::nullopt},
      {"", "/", std::nullopt},
      {":8080/callback", "/callback", std::nullopt},
      {"@other.test/callback", "/callback", std::nullopt},
      {":99999/callback", "", std::nullopt, "invalid port number"},
      {":80a/callback", "", std::nullopt, "invalid port number"},
      {"%zz/callback", "", std::nullopt, "invalid domain character"},
      {"<x>/callback", "", std::nullopt, "invalid domain character"},
      {"999/callback", "", std::nullopt, "invalid IPv4 address"},
      {"@/callback", "", std::nullopt, "empty host"},
  };
  for (const auto& c : cases) {
    auto url = parse_callback_target(c.target);
    if (c.path.empty()) {
      ASSERT_FALSE(url.ok()) << c.target;
      EXPECT_EQ(url.error().what(), c.error) << c.target;
      continue;
    }
    ASSERT_TRUE(url.ok()) << c.target << ": " << url.error().what();
    EXPECT_EQ(url->path, c.path) << c.target;
    EXPECT_EQ(url->query, c.query) << c.target;
  }
}

TEST(FormQuery, DecodesPairsAndTheLastValueWins) {
  const auto pairs = decode_form_query("a=1&b=x+y%20z&&c&a=2&d=%zz%4&e=%FF%C3%A9&=v&f==g");
  const std::map<std::string, std::string> expected = {
      {"a", "2"}, {"b", "x y z"}, {"c", ""}, {"d", "%zz%4"}, {"e", "\xEF\xBF\xBD\xC3\xA9"},
      {"", "v"},  {"f", "=g"}};
  EXPECT_EQ(pairs, expected);
}

TEST(ExpiresAt, SignedDecimalIntegerOnly) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> value;
  };
  const Case cases[] = {
      {"1700000000000", 1700000000000},
      {"+42", 42},
      {"-42", -42},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"+-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1e3", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_expires_at(c.text), c.value) << c.text;
}

TEST(SameState, EqualOnlyWithTheSameLengthAndBytes) {
  EXPECT_TRUE(same_state("0a1b", "0a1b"));
  EXPECT_FALSE(same_state("0a1c", "0a1b"));
  EXPECT_FALSE(same_state("0A1B", "0a1b"));
  EXPECT_FALSE(same_state("0a1", "0a1b"));
  EXPECT_FALSE(same_state("", "0a1b"));
}

class LoginTest : public ::testing::Test {
 protected:
  LoginOptions options(platform::UrlOpener& browser) {
    LoginOptions o;
    o.store = &store_;
    o.opener = &browser;
    o.out = &out_;
    o.timeout = std::chrono::seconds(30);  // a stuck test fails instead of hanging
    return o;
  }
  std::optional<Connection> stored_record() {
    auto record = load_connection(dir_.path());
    EXPECT_TRUE(record.ok());
    return record.ok() ? *record : std::nullopt;
  }

  TempDir dir_;
  ScopedEnv state_env_{std::string(kStateDirEnv), dir_.path().string()};
  ScopedEnv no_secret_override_{std::string(kCollectorSecretEnv), std::nullopt};
  platform::MemoryCredentialStore store_;
  std::ostringstream out_;
  std::vector<Reply> replies_;  // written by the browser thread, read after join
};

TEST_F(LoginTest, IgnoresForeignRequestsUntilTheRightCallback) {
  std::vector<std::string> targets;
  ScriptedBrowser browser([&](const AuthorizeRequest& r) {
    const std::string wrong_digit =
        r.state.substr(0, 31) + (r.state[31] == '0' ? std::string("1") : std::string("0"));
    std::string upper = r.state;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    targets = {
        "/favicon.ico",
        "/callback/?state=" + r.state + complete_fields(),
        "/callback?foo=1" + complete_fields(),
        "/callback?state=" + wrong_digit + complete_fields(),
        "/callback?state=" + upper + complete_fields(),
        // The last of two values counts.
        callback(r, "&state=" + wrong_digit + complete_fields()),
        "/callback?state=" + wrong_digit + "&state=" + r.state + complete_fields() +
            "&ingest_url=https%3A%2F%2Fevil.test&extra=1",
    };
    for (const auto& t : targets) replies_.push_back(testing::get(r.port, t));
  });

  LoginResult result =
      run_browser_login("https://backend.example.test//", kIngest, options(browser));
  browser.join();

  ASSERT_TRUE(std::holds_alternative<Connection>(result));
  const Connection expected{"org_1", "col_9", "https://deploy.example.test", std::string(kIngest),
                            1700000000000};
  EXPECT_EQ(std::get<Connection>(result), expected);
  EXPECT_EQ(stored_record(), expected);
  EXPECT_EQ(load_collector_secret(store_, "org_1")->value_or(""), "wcs_s3cret");

  ASSERT_EQ(replies_.size(), targets.size());
  for (std::size_t i = 0; i + 1 < replies_.size(); ++i) {
    EXPECT_EQ(replies_[i].status, 404) << targets[i];
    EXPECT_EQ(replies_[i].content_type, kPlain) << targets[i];
    EXPECT_EQ(replies_[i].body, "") << targets[i];
  }
  EXPECT_EQ(replies_.back().status, 200);
  EXPECT_EQ(replies_.back().content_type, kHtml);
  EXPECT_EQ(replies_.back().body, kLoginSuccessPage);

  const AuthorizeRequest& r = browser.request();
  EXPECT_EQ(r.redirect_uri, "http://127.0.0.1:" + std::to_string(r.port) + "/callback");
  EXPECT_EQ(r.url, authorize_url(kSite, r.redirect_uri, r.state));
  EXPECT_EQ(r.state.size(), 32u);
  EXPECT_EQ(r.state.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(out_.str(),
            "Opening your browser to sign in...\nIf it doesn't open, visit:\n  " + r.url + "\n\n");
}

TEST_F(LoginTest, StrayRequestsThatDoNotParseOrCarryTooManyHeadersDoNotEndTheSignIn) {
  std::vector<Reply> stray;
  ScriptedBrowser browser([&](const AuthorizeRequest& r) {
    stray.push_back(testing::get(r.port, ":99999/callback"));  // does not parse
    httplib::Client client("127.0.0.1", r.port);
    client.set_keep_alive(false);
    httplib::Headers many;
    for (int i = 0; i < 200; ++i) many.emplace("X-H" + std::to_string(i), "v");
    auto res = client.Get(("/callback?state=" + r.state + complete_fields()).c_str(), many);
    stray.push_back(res ? Reply{res->status, "", ""} : Reply{});
    replies_.push_back(testing::get(r.port, callback(r, complete_fields())));
  });
  LoginResult result = run_browser_login(kSite, kIngest, options(browser));
  browser.join();
  ASSERT_TRUE(std::holds_alternative<Connection>(result));
  ASSERT_EQ(stray.size(), 2u);
  EXPECT_EQ(stray[0].status, 400);
  EXPECT_EQ(stray[1].status, 431);
  EXPECT_EQ(replies_.at(0).status, 200);
}

// Connections that send their head a line at a time, and never finish, neither delay nor end the
// sign-in: the browser's callback on its own connection is answered at once.
TEST_F(LoginTest, SlowConnectionsDoNotHoldBackTheCallback) {
  std::vector<platform::LoopbackSocket> slow;
  std::chrono::steady_clock::duration answered_in{};
  ScriptedBrowser browser([&](const AuthorizeRequest& r) {
    for (int i = 0; i < 40; ++i) {
      auto c = platform::connect_to_loopback(r.port);
      ASSERT_TRUE(c.ok());
      ASSERT_TRUE(platform::send_some(*c, "GET /callback?state=" + r.state + " HTTP/1.1\r\n").ok());
      slow.push_back(std::move(*c));
    }
    for (int round = 0; round < 3; ++round) {
      for (auto& c : slow) (void)platform::send_some(c, "X-Slow: 1\r\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const auto start = std::chrono::steady_clock::now();
    replies_.push_back(testing::get(r.port, callback(r, complete_fields())));
    answered_in = std::chrono::steady_clock::now() - start;
  });
  LoginResult result = run_browser_login(kSite, kIngest, options(browser));
  browser.join();
  ASSERT_TRUE(std::holds_alternative<Connection>(result));
  EXPECT_EQ(replies_.at(0).status, 200);
  // Far below the slow connections' 10-second deadline.
  EXPECT_LT(answered_in, std::chrono::seconds(2));
}

TEST_F(LoginTest, PlainHttpIngestUrlIsRefusedBeforeTheBrowserOpens) {
  ScriptedBrowser browser([&](const AuthorizeRequest&) { ADD_FAILURE() << "browser opened"; });
  LoginResult result = run_browser_login(kSite, "http://ingest.example.test", options(browser));
  ASSERT_TRUE(std::holds_alternative<Error>(result));
  EXPECT_EQ(std::get<Error>(result).outermost(), "refuse ingest url");
  EXPECT_EQ(store_.size(), 0u);
}

TEST_F(LoginTest, StateIsTheRandomBytesInLowerCaseHex) {
  ScriptedBrowser browser([&](const AuthorizeRequest& r) {
    replies_.push_back(testing::get(r.port, callback(r, "&secret=" + complete_fields())));
  });
  LoginOptions o = options(browser);
  o.random = [](std::span<std::uint8_t> out) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 17);
    return Status();
  };
  LoginResult result = run_browser_login(kSite, kIngest, o);
  browser.join();
  EXPECT_EQ(browser.request().state, "00112233445566778899aabbccddeeff");
  // A repeated key: the last value, here the secret of complete_fields(), counts.
  ASSERT_TRUE(std::holds_alternative<Connection>(result));
  EXPECT_EQ(load_collector_secret(store_, "org_1")->value_or(""), "wcs_s3cret");
}

TEST_F(LoginTest, EmptyValuesPassThePresenceCheck) {
  ScriptedBrowser browser([&](const AuthorizeRequest& r) {
    replies_.push_back(testing::get(
        r.port, callback(r, "&secret=&org_id=o&collector_id=&expires_at=%2B7&convex_url=")));
  });
  LoginResult result = run_browser_login(kSite, "", options(browser));
  browser.join();
  ASSERT_TRUE(std::holds_alternative<Connection>(result));
  EXPECT_EQ(std::get<Connection>(result), (Connection{"o", "", "", "", 7}));
  EXPECT_EQ(store_.raw(kCredentialService, "o"), "");
  EXPECT_EQ(replies_.at(0).status, 200);
}

// Callbacks for this attempt that end it without a connection; nothing is stored.
TEST_F(LoginTest, EndingCallbacks) {
  struct Case {
    std::string name;
    std::string target;  // "{cb}" stands for "/callback?state={state}"
    int status;
    std::string_view content_type, body, error;
    std::string method = "GET";  // not looked at
  };
  const std::string fields = complete_fields();
  const Case cases[] = {
      {"rejected", "{cb}&error=access_denied" + fields, 400, kHtml, kLoginFailurePage,
       "login rejected: access_denied"},
      {"rejected_empty", "{cb}&error=", 400, kHtml, kLoginFailurePage, "login rejected: "},
      {"rejected_markup", "{cb}&error=%3Cscript%3E", 400, kHtml, kLoginFailurePage,
       "login rejected: <script>"},
      // A "?" may stand unescaped inside a query.
      {"rejected_question_marks", "{cb}&error=why?not?" + fields, 400, kHtml, kLoginFailurePage,
       "login rejected: why?not?"},
      {"rejected_other_method", "{cb}&error=denied", 400, kHtml, kLoginFailurePage,
       "login rejected: denied", "BREW"},
      // Control characters (and the backslash that escapes them) are escaped in the error.
      {"rejected_controls", "{cb}&error=a%0Ab%1B%5B2J%5C%C2%85z", 400, kHtml, kLoginFailurePage,
       "login rejected: a\\x0ab\\x1b[2J\\x5c\\x85z"},
      {"incomplete", "{cb}&secret=s&org_id=o&collector_id=c&expires_at=1", 400, kHtml,
       kLoginFailurePage, "callback missing required fields"},
      {"leading_blank_expiry", "{cb}&secret=s&org_id=o&collector_id=c&convex_url=u&expires_at=+1",
       500, "", "", "callback expires_at not an integer"},
      {"exponent_expiry", "{cb}&secret=s&org_id=o&collector_id=c&convex_url=u&expires_at=1e3", 500,
       "", "", "callback expires_at not an integer"},
      {"fraction_expiry", "{cb}&secret=s&org_id=o&collector_id=c&convex_url=u&expires_at=1.0", 500,
       "", "", "callback expires_at not an integer"},
      {"huge_expiry",
       "{cb}&secret=s&org_id=o&collector_id=c&convex_url=u&expires_at=9223372036854775808", 500, "",
       "", "callback expires_at not an integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    replies_.clear();
    ScriptedBrowser browser([&](const AuthorizeRequest& r) {
      std::string target = c.target;
      if (const auto at = target.find("{cb}"); at != std::string::npos) {
        target.replace(at, 4, "/callback?state=" + r.state);
      }
      replies_.push_back(testing::send(r.port, c.method, target));
    });
    LoginResult result = run_browser_login(kSite, kIngest, options(browser));
    browser.join();
    ASSERT_TRUE(std::holds_alternative<Error>(result));
    EXPECT_EQ(std::get<Error>(result).what(), c.error);
    ASSERT_EQ(replies_.size(), 1u);
    EXPECT_EQ(replies_[0].status, c.status);
    EXPECT_EQ(replies_[0].content_type, c.content_type);
    EXPECT_EQ(replies_[0].body, c.body);
    EXPECT_EQ(store_.size(), 0u);
    EXPECT_EQ(stored_record(), std::nullopt);
  }
}

// Storing comes before the success page: a failure shows the failure page, never "connected".
TEST_F(LoginTest, FailingStoreShowsTheFailurePage) {
  struct Case {
    std::string name;
    std::function<void()> break_storage;
    std::string error_prefix;
    std::size_t secrets_left;
  };
  const auto blocked_dir = dir_.path() / "blocked";
  const Case cases[] = {
      {"locked_store", [&] { store_.fail_with(Error("collection is locked")); },
       "write Collector Credential to OS keychain: collection is locked", 0},
      {"state_dir_is_a_file", [&] { std::ofstream(blocked_dir) << "x"; },
       "create state dir " + blocked_dir.string() + ": ", 0},
      {"record_unwritable",
       [&] { std::filesystem::create_directories(blocked_dir / "connection.json"); },
       "write " + (blocked_dir / "connection.json").string() + ": ", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env(std::string(kStateDirEnv), blocked_dir.string());
    std::filesystem::remove_all(blocked_dir);
    store_.fail_with(std::nullopt);
    c.break_storage();
    replies_.clear();
    ScriptedBrowser browser([&](const AuthorizeRequest& r) {
      replies_.push_back(testing::get(r.port, callback(r, complete_fields())));
    });
    LoginResult result = run_browser_login(kSite, kIngest, options(browser));
    browser.join();
    ASSERT_TRUE(std::holds_alternative<Error>(result));
    EXPECT_EQ(std::get<Error>(result).what().rfind(c.error_prefix, 0), 0u)
        << std::get<Error>(result).what();
    ASSERT_EQ(replies_.size(), 1u);
    EXPECT_EQ(replies_[0].status, 400);
    EXPECT_EQ(replies_[0].body, kLoginFailurePage);
    store_.fail_with(std::nullopt);
    // A secret stored before the record failed stays, as the next sign-in replaces it anyway.
    EXPECT_EQ(store_.size(), c.secrets_left);
    (void)delete_collector_secret(store_, "org_1");
  }
}

TEST_F(LoginTest, TimesOutWhen404sAreAllThatComes) {
  ScriptedBrowser browser([&](const AuthorizeRequest& r) {
    // Bound to 127.0.0.1 alone: another loopback address of this machine does not reach it.
    replies_.push_back(testing::get(r.port, "/favicon.ico", "127.0.0.2"));
    replies_.push_back(testing::get(r.port, "/favicon.ico"));
  });
  LoginOptions o = options(browser);
  o.timeout = std::chrono::milliseconds(300);
  LoginResult result = run_browser_login(kSite, kIngest, o);
  browser.join();
  ASSERT_TRUE(std::holds_alternative<Error>(result));
  EXPECT_EQ(std::get<Error>(result).what(), "login timed out after 0.3s");
  ASSERT_EQ(replies_.size(), 2u);
  EXPECT_EQ(replies_[0].status, -1);
  EXPECT_EQ(replies_[1].status, 404);
  // The listener is closed afterwards: the port no longer answers.
  EXPECT_EQ(testing::get(browser.request().port, "/callback").status, -1);
}

TEST_F(LoginTest, TimeoutInWholeSecondsReadsAsWholeSeconds) {
  ScriptedBrowser browser([](const AuthorizeRequest&) {});
  LoginOptions o = options(browser);
  o.timeout = std::chrono::seconds(1);
  LoginResult result = run_browser_login(kSite, kIngest, o);
  ASSERT_TRUE(std::holds_alternative<Error>(result));
  EXPECT_EQ(std::get<Error>(result).what(), "login timed out after 1s");
  EXPECT_EQ(kLoginTimeout, std::chrono::seconds(300));
}

TEST_F(LoginTest, FailingRandomSourceIsAFaultAndOpensNoBrowser) {
  ScriptedBrowser browser([](const AuthorizeRequest&) {});
  LoginOptions o = options(browser);
  o.random = [](std::span<std::uint8_t>) { return Status(Error("no entropy")); };
  LoginResult result = run_browser_login(kSite, kIngest, o);
  ASSERT_TRUE(std::holds_alternative<LoginFault>(result));
  EXPECT_EQ(std::get<LoginFault>(result).message, "OS RNG for login state nonce: no entropy");
  EXPECT_EQ(browser.opened(), 0);
}

TEST_F(LoginTest, SecretNeverReachesOutputOrPage) {
  ScriptedBrowser browser([&](const AuthorizeRequest& r) {
    replies_.push_back(testing::get(r.port, callback(r, complete_fields())));
  });
  LoginResult result = run_browser_login(kSite, kIngest, options(browser));
  browser.join();
  ASSERT_TRUE(std::holds_alternative<Connection>(result));
  EXPECT_EQ(out_.str().find("wcs_s3cret"), std::string::npos);
  EXPECT_EQ(replies_.at(0).body.find("wcs_s3cret"), std::string::npos);
  EXPECT_EQ(stored_record()->org_id, "org_1");
  std::ifstream record(dir_.path() / "connection.json");
  std::stringstream text;
  text << record.rdbuf();
  EXPECT_EQ(text.str().find("wcs_s3cret"), std::string::npos);
}

}  // namespace
}  // namespace wendlow::embedder
