#include "wendlow/updater/manifest.hpp"

#include <gtest/gtest.h>

namespace wendlow::updater {
namespace {

const std::vector<std::string> kKeys = {"windows-x86_64-nsis", "windows-x86_64"};

TEST(ReadManifest, PlatformEntryIsLookedUpByKindFirstThenPlain) {
  struct Case {
    const char* body;
    const char* url;  // nullptr: a failure
  };
  const Case cases[] = {
      {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://h/plain","signature":"s"},
           "windows-x86_64-nsis":{"url":"https://h/nsis","signature":"s"}}})",
       "https://h/nsis"},
      {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://h/plain","signature":"s"}}})",
       "https://h/plain"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://h/l","signature":"s"}}})",
       nullptr},
      {R"({"version":"1.0.0","platforms":{"windows-x86_64-nsis":{"url":"https://h/n"}}})", nullptr},
      {R"({"version":"1.0.0","platforms":[]})", nullptr},
      {R"({"version":"1.0.0","url":"https://h/top","signature":"s"})", "https://h/top"},
      {R"({"version":"1.0.0","url":"https://h/top"})", nullptr},
      {R"({"version":"1.0.0","signature":"s"})", nullptr},
      {R"({"version":"1.0.0","notes":"n","pub_date":"2025-03-04T05:06:07.5+01:00",
           "url":"https://h/top","signature":"s"})",
       "https://h/top"},
      {R"({"version":"1.0.0","pub_date":"yesterday","url":"https://h/top","signature":"s"})",
       nullptr},
      {R"({"version":"1.0","url":"https://h/top","signature":"s"})", nullptr},
      {R"({"url":"https://h/top","signature":"s"})", nullptr},
      {R"([1,2])", nullptr},
      {R"({"version":)", nullptr},
  };
  for (const auto& c : cases) {
    const auto release = read_manifest(c.body, kKeys);
    if (c.url == nullptr) {
      EXPECT_FALSE(release.ok()) << c.body;
    } else {
      ASSERT_TRUE(release.ok()) << c.body << ": " << release.error().what();
      EXPECT_EQ(release->url, c.url);
      EXPECT_EQ(release->signature, "s");
      EXPECT_EQ(release->version_text, "1.0.0");
    }
  }
}

// Each manifest URL is parsed before use: https with a host, and no control character that would
// make the fetched URL differ from the checked and logged one.
TEST(ReadManifest, RefusesUrlsThatAreNotPlainHttpsUrlsWithAHost) {
  struct Case {
    std::string url;    // as JSON text
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"https://h.example/old.run", ""},
      {"HTTPS://h.example:8443/a?b=c", ""},
      {"https://h.example/old.run\\u0000.evil", "control character"},
      {"https://h.example/a\\r\\nX-Injected: 1", "control character"},
      {"https://h.example/a\\nb", "control character"},
      {"https://h.example/a\\tb", "control character"},
      {"https://h.example/a\\u007fb", "control character"},
      {"https://h.example/a b", "control character"},
      {"https:///no-host", "names no host"},
      {"https:no-slashes", "not an HTTPS URL"},
      {"https://", "not an HTTPS URL"},
      {"/relative/path", "not an HTTPS URL"},
      {"https://:443/no-host", "valid URL"},
      {"http://h.example/plain", "not an HTTPS URL"},
      {"file:///etc/passwd", "not an HTTPS URL"},
  };
  for (const auto& c : cases) {
    for (const bool in_platforms : {false, true}) {
      const std::string entry = R"("url":")" + c.url + R"(","signature":"s")";
      const std::string body =
          in_platforms ? R"({"version":"1.0.0","platforms":{"windows-x86_64":{)" + entry + "}}}"
                       : R"({"version":"1.0.0",)" + entry + "}";
      const auto release = read_manifest(body, kKeys);
      if (c.error.empty()) {
        EXPECT_TRUE(release.ok()) << body << ": " << release.error().what();
        continue;
      }
      ASSERT_FALSE(release.ok()) << body;
      const std::string text = release.error().what();
      EXPECT_NE(text.find(c.error), std::string::npos) << text;
      EXPECT_EQ(text.rfind("the update manifest's url", 0), 0u) << text;
      // The refused URL is shown with its control bytes escaped.
      for (const char ch : text) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << text;
    }
  }
}

TEST(PlatformKeys, NameTheKindFirst) {
#ifdef _WIN32
  EXPECT_EQ(platform_keys("nsis"),
            (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
#else
  EXPECT_EQ(platform_keys("run"), (std::vector<std::string>{"linux-x86_64-run", "linux-x86_64"}));
#endif
}

TEST(Rfc3339, AcceptsDateTimesOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"2025-03-04T05:06:07Z", true},
      {"2025-03-04t05:06:07.123456z", true},
      {"2024-02-29T00:00:00-08:00", true},
      {"2025-02-29T00:00:00Z", false},
      {"2025-13-01T00:00:00Z", false},
      {"2025-03-04T24:00:00Z", false},
      {"2025-03-04T05:06:07", false},
      {"2025-03-04 05:06:07Z", false},
      {"2025-03-04T05:06:07.Z", false},
      {"2025-03-04T05:06:07+0100", false},
      {"2025-03-04", false},
      {"", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_rfc3339_date_time(text), valid) << text;
}

}  // namespace
}  // namespace wendlow::updater
