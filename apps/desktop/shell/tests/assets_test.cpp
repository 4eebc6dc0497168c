#include "wendlow/shell/assets.hpp"

#include <gtest/gtest.h>

#include <map>

#include "wendlow/shell/fake.hpp"

namespace wendlow::shell {
namespace {

class MapAssets : public AssetProvider {
 public:
  std::map<std::string, std::string, std::less<>> files;
  std::vector<CspHash> hashes;
  std::optional<std::string> get(std::string_view key) const override {
    const auto it = files.find(key);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
  std::vector<CspHash> csp_hashes(std::string_view) const override { return hashes; }
};

constexpr std::string_view kPolicy =
    "default-src 'self'; connect-src ipc: http://ipc.localhost; img-src 'self' asset: data:; "
    "style-src 'self' 'unsafe-inline'; object-src 'none'; frame-src 'none'; base-uri 'none'";

std::shared_ptr<MapAssets> page_assets() {
  auto a = std::make_shared<MapAssets>();
  a->files["/index.html"] = "<style nonce=\"" + std::string(kStyleNoncePlaceholder) +
                            "\">p{}</style><script src=\"./main.js\"></script>";
  a->files["/main.js"] = "console.log(1);\r\n";
  a->hashes = {{CspHashKind::kScript, "'sha256-abc'"}};
  return a;
}

NonceSource counting_nonces() {
  auto n = std::make_shared<int>(0);
  return [n]() -> Result<std::string> { return std::to_string(++*n); };
}

TEST(ExtendPolicy, AddsNoncesAndHashesWhereTheyBelong) {
  struct Case {
    std::string policy;
    std::vector<std::string> script_nonces, style_nonces;
    std::vector<CspHash> hashes;
    std::string expected;
  };
  const Case cases[] = {
      {std::string(kPolicy),
       {},
       {"42"},
       {{CspHashKind::kScript, "'sha256-x'"}},
       "default-src 'self'; connect-src ipc: http://ipc.localhost; img-src 'self' asset: data:; "
       "style-src 'self' 'unsafe-inline' 'nonce-42'; object-src 'none'; frame-src 'none'; "
       "base-uri 'none'; script-src 'self' 'sha256-x'"},
      // 'self' goes first when missing; a style hash lands in the style directive.
      {"style-src 'unsafe-inline'",
       {"1"},
       {},
       {{CspHashKind::kStyle, "'sha256-s'"}},
       "style-src 'self' 'unsafe-inline' 'sha256-s'; script-src 'self' 'nonce-1'"},
      // Nothing to add: the policy stays as written (normalised spacing).
      {"default-src  'self' ;  img-src data:", {}, {}, {}, "default-src 'self'; img-src data:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extend_policy(c.policy, c.script_nonces, c.style_nonces, c.hashes), c.expected);
  }
}

TEST(ServeAsset, ThePageGetsAFreshNonceInItsTextAndItsHeader) {
  auto assets = page_assets();
  const NonceSource nonces = counting_nonces();
  auto first = serve_asset(*assets, kPolicy, "/index.html", nonces);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ((*first)->mime_type, "text/html");
  EXPECT_EQ((*first)->body, "<style nonce=\"1\">p{}</style><script src=\"./main.js\"></script>");
  EXPECT_NE((*first)->content_security_policy.find("style-src 'self' 'unsafe-inline' 'nonce-1';"),
            std::string::npos);
  EXPECT_NE((*first)->content_security_policy.find("script-src 'self' 'sha256-abc'"),
            std::string::npos);
  auto second = serve_asset(*assets, kPolicy, "/", nonces);
  ASSERT_TRUE(second.ok() && second->has_value());
  EXPECT_NE((*second)->body.find("nonce=\"2\""), std::string::npos);
  EXPECT_NE((*second)->content_security_policy.find("'nonce-2'"), std::string::npos);
}

TEST(ServeAsset, OtherFilesGetThePolicyUnchangedAndUnknownKeysNothing) {
  auto assets = page_assets();
  auto js = serve_asset(*assets, kPolicy, "/main.js?x=1", counting_nonces());
  ASSERT_TRUE(js.ok() && js->has_value());
  EXPECT_EQ((*js)->mime_type, "text/javascript");
  EXPECT_EQ((*js)->body, "console.log(1);\r\n");
  EXPECT_EQ((*js)->content_security_policy, kPolicy);
  for (const char* path : {"/missing.js", "/index.htm", "/../index.html"}) {
    auto none = serve_asset(*assets, kPolicy, path, counting_nonces());
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value()) << path;
  }
}

TEST(ServeAsset, ANonceThatCannotBeMadeFailsTheResponse) {
  auto assets = page_assets();
  const NonceSource broken = []() -> Result<std::string> { return Error("no entropy"); };
  auto served = serve_asset(*assets, kPolicy, "/index.html", broken);
  ASSERT_FALSE(served.ok());
  EXPECT_EQ(served.error().what(), "make a page nonce: no entropy");
}

TEST(RandomDecimalNonce, IsTheDecimalOfEightRandomBytes) {
  const platform::RandomSource fixed = [](std::span<std::uint8_t> out) -> Status {
    for (auto& b : out) b = 0;
    out.back() = 0x2a;
    return {};
  };
  EXPECT_EQ(random_decimal_nonce(fixed).value(), "42");
  auto a = random_decimal_nonce();
  auto b = random_decimal_nonce();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
}

TEST(ServeAsset, TwoLoadsThroughTheFakeBackendCarryTwoNonces) {
  AppBuilder builder;
  builder.config().assets = page_assets();
  builder.config().content_security_policy = std::string(kPolicy);
  FakeApp app(std::move(builder));
  auto one = app.load("/index.html");
  auto two = app.load("/index.html");
  ASSERT_TRUE(one.ok() && one->has_value() && two.ok() && two->has_value());
  EXPECT_NE((*one)->body, (*two)->body);
  EXPECT_NE((*one)->content_security_policy, (*two)->content_security_policy);
}

TEST(MimeTypeFor, FollowsTheExtension) {
  EXPECT_EQ(mime_type_for("/index.html"), "text/html");
  EXPECT_EQ(mime_type_for("/main.js"), "text/javascript");
  EXPECT_EQ(mime_type_for("/a.css"), "text/css");
  EXPECT_EQ(mime_type_for("/icon.png"), "image/png");
  EXPECT_EQ(mime_type_for("/blob"), "application/octet-stream");
}

}  // namespace
}  // namespace wendlow::shell
