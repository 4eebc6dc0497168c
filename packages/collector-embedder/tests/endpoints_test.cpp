#include "wendlow/embedder/endpoints.hpp"

#include <gtest/gtest.h>

#include "wendlow/platform/testing/scoped_env.hpp"

namespace wendlow::embedder {
namespace {

using platform::testing::ScopedEnv;

constexpr std::string_view kVar = "WENDLOW_ENDPOINTS_TEST_URL";
constexpr std::string_view kFallback = "https://fallback.example";
#ifdef _WIN32
// A Windows variable holds UTF-16, where only an unpaired surrogate is not text; set_env_var takes
// it, and env_var gives it, in its generalised three-byte form, which is not UTF-8.
constexpr std::string_view kNotUtf8 = "https://x\xED\xA0\x80";
#else
constexpr std::string_view kNotUtf8 = "https://x\xFF";
#endif

TEST(EnvOr, DefaultForUnsetInvalidOrBlankValues) {
  struct Case {
    const char* name;
    std::optional<std::string_view> value;
    std::string_view expected;
  };
  const Case cases[] = {
      {"unset", std::nullopt, kFallback},
      {"empty", "", kFallback},
      {"three blanks", "   ", kFallback},
      {"Unicode blanks only", "\xE3\x80\x80\t\xC2\x85\xE2\x80\xA8",
       kFallback},  // U+3000 U+0085 U+2028
      {"not UTF-8", kNotUtf8, kFallback},
      {"value kept untrimmed", " https://x.example \n", " https://x.example \n"},
      {"trailing blank kept", "https://x.example ", "https://x.example "},
      {"zero-width space is not white space", "\xE2\x80\x8B", "\xE2\x80\x8B"},  // U+200B
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env(std::string(kVar), c.value);
    EXPECT_EQ(env_or(kVar, kFallback), c.expected);
  }
}

TEST(IngestUrlForConvexSite, MatchesTheTableAfterDroppingTrailingSlashes) {
  const std::string prod(kProductionConvexSiteUrl);
  struct Case {
    std::string site;
    std::optional<std::string_view> expected;
  };
  const Case cases[] = {
      {prod, kProductionIngestUrl},
      {prod + "///", kProductionIngestUrl},
      {std::string(kDevelopmentConvexSiteUrl) + "/", kDevelopmentIngestUrl},
      {"", std::nullopt},
      {"///", std::nullopt},
      {prod + "/path", std::nullopt},
      {prod + " ", std::nullopt},
      {" " + prod, std::nullopt},
      {"HTTPS" + prod.substr(5), std::nullopt},  // no case folding
      {prod + ":443", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.site);
    EXPECT_EQ(ingest_url_for_convex_site(c.site), c.expected);
  }
}

TEST(ResolveIngestUrl, StoredUrlTrimmedElseTableElseError) {
  const std::string prod(kProductionConvexSiteUrl);
  struct Case {
    const char* name;
    std::string ingest_url;
    std::string convex_url;
    std::string expected;  // the URL, or the error text
    bool ok;
  };
  const Case cases[] = {
      {"stored wins over the table", "https://mine.example", prod, "https://mine.example", true},
      {"stored is trimmed", " https://mine.example\n", "", "https://mine.example", true},
      {"Unicode blanks trimmed", "\xE2\x80\x83https://mine.example\xE3\x80\x80", "",
       "https://mine.example", true},
      {"blank stored falls back to the table", "  ", prod + "//", std::string(kProductionIngestUrl),
       true},
      {"letter case differs", "", "HTTPS" + prod.substr(5),
       "connection is missing an ingest URL for HTTPS" + prod.substr(5) +
           "; reconnect to bind this collector to the correct ingest endpoint",
       false},
      {"site with a path, slashes kept in the message", " ", prod + "/x/",
       "connection is missing an ingest URL for " + prod +
           "/x/; reconnect to bind this collector to the correct ingest endpoint",
       false},
      {"both empty", "", "",
       "connection is missing an ingest URL for ; reconnect to bind this collector to the correct "
       "ingest endpoint",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Connection connection{"o", "c", c.convex_url, c.ingest_url, 0};
    auto url = resolve_ingest_url(connection);
    ASSERT_EQ(url.ok(), c.ok);
    EXPECT_EQ(c.ok ? *url : url.error().what(), c.expected);
  }
}

}  // namespace
}  // namespace wendlow::embedder
