#include "wendlow/desktop/embedded_ui.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "wendlow/desktop/app_config.hpp"
#include "wendlow/shell/assets.hpp"

namespace wendlow::desktop {
namespace {

std::string read_source(const std::string& name) {
  std::ifstream in(std::string(WENDLOW_TEST_DATA) + "/../../../ui/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string sha256_source(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char b64[64] = {};
  const int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

std::string lf_only(std::string text) {
  for (auto pos = text.find("\r\n"); pos != std::string::npos; pos = text.find("\r\n", pos)) {
    text.erase(pos, 1);
  }
  return text;
}

TEST(EmbeddedUiFiles, LooksUpExactKeysOnly) {
  const auto files = EmbeddedUiFiles::compiled_in();
  const auto page = files.get("/index.html");
  const auto script = files.get("/main.js");
  ASSERT_TRUE(page);
  ASSERT_TRUE(script);
  EXPECT_EQ(*page, read_source("index.html"));
  EXPECT_EQ(*script, read_source("main.js"));
  for (const char* key : {"index.html", "main.js", "/", "", "/INDEX.HTML", "/missing.js"}) {
    EXPECT_FALSE(files.get(key)) << key;
  }
  ASSERT_EQ(files.files().size(), 2u);
  EXPECT_EQ(files.files()[0].key, "/index.html");
  EXPECT_EQ(files.files()[1].key, "/main.js");
}

TEST(EmbeddedUiFiles, StoredFilesKeepTheirLineEndings) {
  const auto files = EmbeddedUiFiles::compiled_in();
  const std::string page = *files.get("/index.html");
  const std::string script = *files.get("/main.js");
  EXPECT_EQ(page.find('\r'), std::string::npos);
  EXPECT_NE(script.find("\r\n"), std::string::npos);
  EXPECT_FALSE(page.starts_with("\xEF\xBB\xBF"));
  EXPECT_FALSE(script.starts_with("\xEF\xBB\xBF"));
}

TEST(EmbeddedUiFiles, ScriptHashIsOverTheTextWithLineFeedsOnly) {
  const std::string script = *EmbeddedUiFiles::compiled_in().get("/main.js");
  EXPECT_EQ(compiled_script_hash(), sha256_source(lf_only(script)));
  EXPECT_NE(compiled_script_hash(), sha256_source(script));
  EXPECT_EQ(compiled_script_hash().size(), 53u);
}

TEST(EmbeddedUiFiles, HashesForPagesAndOtherKeys) {
  const auto files = EmbeddedUiFiles::compiled_in();
  const std::vector<CspHash> global = {{CspHashKind::kScript, std::string(compiled_script_hash())}};
  EXPECT_EQ(files.csp_hashes("/index.html"), global);
  EXPECT_EQ(files.csp_hashes("/main.js"), global);
  EXPECT_EQ(files.csp_hashes("/other.html"), global);
}

TEST(EmbeddedUiFiles, PageHasNoInlineScriptAndNoStyleAttribute) {
  const std::string page = *EmbeddedUiFiles::compiled_in().get("/index.html");
  EXPECT_EQ(page.find(" style="), std::string::npos);
  EXPECT_EQ(page.find("onclick"), std::string::npos);
  // The only script element refers to the file.
  const std::regex script_tag("<script[^>]*>");
  std::vector<std::string> tags;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), script_tag);
       it != std::sregex_iterator(); ++it) {
    tags.push_back(it->str());
  }
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0], "<script src=\"./main.js\">");
  EXPECT_NE(page.find("<style nonce=\"" + std::string(shell::kStyleNoncePlaceholder) + "\">"),
            std::string::npos);
}

// The page as the shell serves it: a fresh nonce from the system random source on every load,
// the same in the page and in its policy.
TEST(ServedPage, EachLoadGetsAFreshNonceInPageAndHeader) {
  const auto files = EmbeddedUiFiles::compiled_in();
  std::set<std::string> nonces;
  for (int load = 0; load < 2; ++load) {
    auto served = shell::serve_asset(files, kContentSecurityPolicy, "/index.html", {});
    ASSERT_TRUE(served.ok() && *served);
    const shell::ServedAsset& f = **served;
    EXPECT_EQ(f.mime_type, "text/html");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(f.body, m, std::regex("<style nonce=\"([0-9]+)\">")));
    const std::string nonce = m[1];
    EXPECT_EQ(f.body.find(shell::kStyleNoncePlaceholder), std::string::npos);
    EXPECT_EQ(f.content_security_policy,
              "default-src 'self'; connect-src ipc: http://ipc.localhost; img-src 'self' asset: "
              "data:; style-src 'self' 'unsafe-inline' 'nonce-" +
                  nonce +
                  "'; object-src 'none'; frame-src 'none'; base-uri 'none'; script-src 'self' " +
                  std::string(compiled_script_hash()));
    nonces.insert(nonce);
  }
  EXPECT_EQ(nonces.size(), 2u);
}

TEST(ServedPage, ScriptIsServedUnchanged) {
  const auto files = EmbeddedUiFiles::compiled_in();
  auto script = shell::serve_asset(files, kContentSecurityPolicy, "/main.js", {});
  ASSERT_TRUE(script.ok() && *script);
  EXPECT_EQ((*script)->body, *files.get("/main.js"));
  EXPECT_EQ((*script)->mime_type, "text/javascript");
  EXPECT_EQ((*script)->content_security_policy, kContentSecurityPolicy);
}

}  // namespace
}  // namespace wendlow::desktop
