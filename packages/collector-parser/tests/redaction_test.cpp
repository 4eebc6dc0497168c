#include "wendlow/parser/redaction.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace wendlow::parser {
namespace {

struct Case {
  std::string name;
  std::string text;
  std::string expected;
  std::int64_t count;
};

void expect_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const RedactionResult r = redact_text(c.text);
    EXPECT_EQ(r.text, c.expected) << c.name;
    EXPECT_EQ(r.count, c.count) << c.name;
  }
}

const std::string kJwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjMifQ.c2lnbmF0dXJlLXZhbHVl";

TEST(RedactText, ReplaceRules) {
  expect_cases({
      {"empty", "", "", 0},
      {"nothing sensitive", "ls -la src", "ls -la src", 0},
      {"bearer header",
       "Authorization: bearer abc.DEF-12~+/x==", "Authorization: Bearer [REDACTED]", 1},
      {"bearer in upper case", "BEARER\ttok", "Bearer [REDACTED]", 1},
      {"bearer hides a web token", "Authorization: Bearer " + kJwt,
       "Authorization: Bearer [REDACTED]", 1},
      {"two bearers and an e-mail", "Bearer a1 then bearer b2, mail x@y.org",
       "Bearer [REDACTED] then Bearer [REDACTED], mail [REDACTED]", 3},
      {"mac home", "/Users/alice/src/app", "/Users/[REDACTED]/src/app", 1},
      {"linux home", "/home/bob", "/home/[REDACTED]", 1},
      {"two homes", "cp /home/a/x /home/b/y", "cp /home/[REDACTED]/x /home/[REDACTED]/y", 2},
      {"lower-case users", "/users/alice", "/users/alice", 0},
      {"windows path", "C:\\Users\\alice\\src", "C:\\Users\\alice\\src", 0},
      {"card, spaces", "4111 1111 1111 1111", "[REDACTED]", 1},
      // The optional separator after the fourth group takes the space when a word follows.
      {"card, hyphens", "pay 4111-1111-1111-1111 now", "pay [REDACTED]now", 1},
      {"card, hyphens, full stop", "pay 4111-1111-1111-1111.", "pay [REDACTED].", 1},
      {"card, plain", "4111111111111111", "[REDACTED]", 1},
      {"card failing Luhn", "4111111111111112", "4111111111111112", 0},
      {"twenty digits", "41111111111111111111", "41111111111111111111", 0},
      {"thirteen zeros", "0000000000000", "[REDACTED]", 1},
      // The separator after the fourth group belongs to the match when a word follows it.
      {"card, trailing separator", "4111-1111-1111-1111-x", "[REDACTED]x", 1},
      {"email", "mail alice.b+x@example.co.uk today", "mail [REDACTED] today", 1},
      {"ssn", "123-45-6789", "[REDACTED]", 1},
      {"ipv4", "10.0.0.1", "[REDACTED]", 1},
      {"ipv4 octet too large", "10.0.0.256", "10.0.0.256", 0},
      {"phone", "call 555-123-4567.", "call [REDACTED].", 1},
      {"phone at the start", "555-123-4567 is mine", "[REDACTED] is mine", 1},
      {"phone with country code", "(+1 (555) 123-4567)", "([REDACTED])", 1},
      {"json password", R"({"password": "hunter2"})", R"({"password": "[REDACTED]"})", 1},
      {"json key in any case, escaped quote", R"({"PassWord" :  "a\"b", "n": 1})",
       R"({"PassWord" :  "[REDACTED]", "n": 1})", 1},
      {"json API_KEY", R"({"API_KEY":"k1"})", R"({"API_KEY":"[REDACTED]"})", 1},
      {"json apiKey", R"({"apiKey":"k1"})", R"({"apiKey":"[REDACTED]"})", 1},
      // Not a key of the sensitive-json rule, but a name that the secret-value rule knows.
      {"json api-key", R"({"api-key":"k1"})", R"({"api-key":"[REDACTED]"})", 1},
      {"json number value", R"({"token": 12})", R"({"token": 12})", 0},
      {"json authorization bearer", R"({"authorization": "Bearer abc123"})",
       R"({"authorization": "[REDACTED]"})", 1},
      {"marker already there", "[REDACTED]", "[REDACTED]", 0},
      {"marker plus one e-mail", "[REDACTED] a@b.io", "[REDACTED] [REDACTED]", 1},
  });
}

TEST(RedactText, DropMatchersDropTheWholeText) {
  const std::string alnum36 = "abcdefghijklmnopqrstuvwxyz0123456789";
  expect_cases({
      {"aws key id", "key AKIAIOSFODNN7EXAMPLE here", "", 1},
      {"aws temporary key id", "ASIAIOSFODNN7EXAMPLE", "", 1},
      {"aws key id too long", "AKIAIOSFODNN7EXAMPLEX", "AKIAIOSFODNN7EXAMPLEX", 0},
      {"aws key id inside a word", "xAKIAIOSFODNN7EXAMPLE", "xAKIAIOSFODNN7EXAMPLE", 0},
      {"aws secret", "aws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "", 1},
      {"aws secret, upper case, colon, longer",
       "AWS_SECRET_ACCESS_KEY:wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY+more", "", 1},
      {"aws secret too short", "aws_secret_access_key=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKE",
       "aws_secret_access_key=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKE", 0},
      {"fine-grained token", "github_pat_11ABCDEFG0123456789_abcdefghij", "", 1},
      {"classic token", "token ghp_" + alnum36, "", 1},
      {"refresh token", "ghr_" + alnum36 + "XYZ", "", 1},
      {"classic token too short", "ghp_" + alnum36.substr(1), "ghp_" + alnum36.substr(1), 0},
      {"secret api key", "sk-proj-abcdefghijklmnopqrst", "", 1},
      {"secret api key too short", "sk-abcdefghijklmnopqrs", "sk-abcdefghijklmnopqrs", 0},
      {"slack bot token", "xoxb-1234567890-abcdef", "", 1},
      {"slack token too short", "xoxp-12345678", "xoxp-12345678", 0},
      {"url credentials", "git clone https://user:s3cret@example.com/repo.git", "", 1},
      {"url without password (only the e-mail rule applies)", "https://user@example.com/x",
       "https://[REDACTED]/x", 1},
      {"web token", "token=" + kJwt, "", 1},
      {"pem rsa key", "-----BEGIN RSA PRIVATE KEY-----\nMIIE", "", 1},
      {"pem key", "-----BEGIN PRIVATE KEY-----", "", 1},
      {"pem encrypted openssh key", "-----BEGIN ENCRYPTED OPENSSH PRIVATE KEY-----", "", 1},
      {"pem public key", "-----BEGIN PUBLIC KEY-----", "-----BEGIN PUBLIC KEY-----", 0},
      {"home variable", "cd $HOME/projects/app && make", "", 1},
      {"home variable, no boundary after", "echo $HOMEDIR", "", 1},
      {"lower-case home variable", "echo $home", "echo $home", 0},
      // Every drop match counts, plus the replacements made before the drop.
      {"all matches counted",
       "Bearer t /home/me AKIAIOSFODNN7EXAMPLE $HOME ghp_" + alnum36 + " ghs_" + alnum36, "", 6},
  });
}

// Settings, headers, query parameters and command-line options whose key names a secret keep the
// key and lose the value.
TEST(RedactText, SecretValuesKeepTheirKeys) {
  expect_cases({
      {"env", "DB_PASSWORD=hunter2x", "DB_PASSWORD=[REDACTED]", 1},
      {"single quotes keep spaces", "export API_TOKEN='abc def'", "export API_TOKEN='[REDACTED]'",
       1},
      {"json, camel case, escaped quote", R"({"clientSecret": "a\"b", "n": 1})",
       R"({"clientSecret": "[REDACTED]", "n": 1})", 1},
      {"yaml", "password: hunter2x # admin", "password: [REDACTED] # admin", 1},
      {"two settings", "A_TOKEN=x1 B_SECRET=y2 make", "A_TOKEN=[REDACTED] B_SECRET=[REDACTED] make",
       2},
      {"a value another rule replaced counts once", "SMTP_PASSWORD=a@b.io",
       "SMTP_PASSWORD=[REDACTED]", 1},
      {"collector secret header", "X-Wendlow-Collector-Secret: abc123",
       "X-Wendlow-Collector-Secret: [REDACTED]", 1},
      {"basic authorization", R"(curl -H "Authorization: Basic dXNlcjpwYXNz" x.test)",
       R"(curl -H "Authorization: Basic [REDACTED]" x.test)", 1},
      {"cookie", "Cookie: a=1; b=2", "Cookie: [REDACTED]", 1},
      {"query parameter", "GET /v1?access_token=abc&page=2",
       "GET /v1?access_token=[REDACTED]&page=2", 1},
      {"connection string", "Server=db;Password=two words;Encrypt=true",
       "Server=db;Password=[REDACTED];Encrypt=true", 1},
      {"curl -u", "curl -u bob:pw1 https://x.test", "curl -u [REDACTED] https://x.test", 1},
      // The header between the program and its option is scrubbed by the first pass.
      {"curl header and -u", R"(curl -H "X-Auth-Token: t1" -u u:p https://x.test)",
       R"(curl -H "X-Auth-Token: [REDACTED]" -u [REDACTED] https://x.test)", 2},
      {"mysql -p", "mysql -uroot -pS3cret shop", "mysql -uroot -p[REDACTED] shop", 1},
      {"docker login -p", "docker login -p pw1 registry.test",
       "docker login -p [REDACTED] registry.test", 1},
      {"netrc", "machine h.test login u password pw1", "machine h.test login u password [REDACTED]",
       1},
  });
}

TEST(RedactText, CredentialShapesDropTheTextAndCountOnce) {
  const std::string body(24, 'x');
  const std::string gitlab = std::string("gl") + "pat-" + body;
  const std::string project_key = std::string("sk-") + "proj-" + body + "_" + body;
  const std::string classic = "ghp_" + std::string(36, 'A');
  expect_cases({
      {"new shape", "push " + gitlab, "", 1},
      {"two new shapes", gitlab + " " + project_key, "", 2},
      {"an old and a new shape", gitlab + " " + classic, "", 2},
      // The fifth matcher takes this key as far as its underscore-free start; the shape matcher
      // finds the same key again and does not count it twice.
      {"a key two matchers see", std::string("sk-") + "proj-" + body + "-" + body + "_x", "", 1},
      {"PGP private key", std::string("-----BEGIN PGP ") + "PRIVATE KEY BLOCK-----", "", 1},
      {"URL password with a slash", "https://u:p/q@host.test", "", 1},
  });
}

// Word boundaries follow Unicode: letters, marks and digits of every script are word characters.
TEST(RedactText, UnicodeWordBoundaries) {
  const std::string e_acute = "\xC3\xA9";         // U+00E9, a letter
  const std::string zhe = "\xD0\xB6";             // U+0436, a letter
  const std::string acute_mark = "\xCC\x81";      // U+0301, a combining mark
  const std::string no_break_space = "\xC2\xA0";  // U+00A0
  const std::string em_space = "\xE2\x80\x83";    // U+2003
  const std::string arabic_indic[] = {"\xD9\xA0", "\xD9\xA1", "\xD9\xA2", "\xD9\xA3",
                                      "\xD9\xA4", "\xD9\xA5", "\xD9\xA6", "\xD9\xA7",
                                      "\xD9\xA8", "\xD9\xA9"};  // U+0660..U+0669, digits
  const auto& d = arabic_indic;
  const std::string arabic_ssn =
      d[1] + d[2] + d[3] + "-" + d[4] + d[5] + "-" + d[6] + d[7] + d[8] + d[9];
  expect_cases({
      {"bearer after a letter", e_acute + "Bearer abc", e_acute + "Bearer abc", 0},
      {"card after a letter", e_acute + "4111111111111111", e_acute + "4111111111111111", 0},
      // U+0663 is a digit: it joins the number, whose ASCII digits pass the check.
      {"card after an Arabic-Indic digit", d[3] + "4111111111111111", "[REDACTED]", 1},
      {"card, separator before a letter", "4111-1111-1111-1111-" + e_acute, "[REDACTED]" + e_acute,
       1},
      {"ssn in Arabic-Indic digits", arabic_ssn, "[REDACTED]", 1},
      {"email starting at a full stop after a letter", e_acute + ".foo@bar.com",
       e_acute + "[REDACTED]", 1},
      {"email followed by a letter", "a@b.com" + e_acute, "a@b.com" + e_acute, 0},
      {"ipv4 followed by a letter", "10.0.0.1" + zhe, "10.0.0.1" + zhe, 0},
      {"phone followed by a combining mark", "call 555-123-4567" + acute_mark,
       "call 555-123-4567" + acute_mark, 0},
      {"phone after a no-break space", no_break_space + "555 123 4567",
       no_break_space + "[REDACTED]", 1},
      {"aws key id after a letter", e_acute + "AKIAIOSFODNN7EXAMPLE",
       e_acute + "AKIAIOSFODNN7EXAMPLE", 0},
      {"aws key id before a letter", "AKIAIOSFODNN7EXAMPLE" + e_acute,
       "AKIAIOSFODNN7EXAMPLE" + e_acute, 0},
      {"aws key id after a space", em_space + "AKIAIOSFODNN7EXAMPLE", "", 1},
      // The key ends at its last hyphen, which stands before a word character.
      {"secret api key ending in a hyphen", "sk-abcdefghijklmnopqrst-" + e_acute, "", 1},
  });
}

TEST(RedactExcerpt, AbsentTextAndCuts) {
  struct ExcerptCase {
    std::optional<std::string> text;
    std::size_t max;
    std::string expected;
    std::int64_t count;
  };
  const std::vector<ExcerptCase> cases = {
      {std::nullopt, 10, "", 0},
      {"", 10, "", 0},
      {"/home/bob", 0, "", 1},
      {"/home/a /home/b", 9, "/home/[RE", 2},
      {"ab\xF0\x9F\x98\x80", 6, "ab\xF0\x9F\x98\x80", 0},
      {"ab\xF0\x9F\x98\x80", 5, "ab", 0},  // the four-byte character goes whole
      {"ab\xF0\x9F\x98\x80", 2, "ab", 0},
      {"\xC3\xA9\xC3\xA9", 3, "\xC3\xA9", 0},
      {"cd $HOME", 100, "", 1},
  };
  for (const auto& c : cases) {
    const std::optional<std::string_view> text =
        c.text ? std::optional<std::string_view>(*c.text) : std::nullopt;
    const RedactionResult r = redact_excerpt(text, c.max);
    EXPECT_EQ(r.text, c.expected) << c.text.value_or("(absent)") << " max " << c.max;
    EXPECT_EQ(r.count, c.count) << c.text.value_or("(absent)") << " max " << c.max;
  }
}

}  // namespace
}  // namespace wendlow::parser
