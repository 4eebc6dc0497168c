#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/made_up_secrets.hpp"
#include "wendlow/parser/emitters.hpp"
#include "wendlow/parser/redaction.hpp"
#include "wendlow/parser/unicode.hpp"

namespace wendlow::parser {
namespace {

ToolEventFact fill(std::optional<std::string_view> command, ToolStatus status,
                   std::optional<std::string_view> error_text) {
  ToolEventFact fact;
  fill_tool_event_texts(fact, command, status, error_text);
  return fact;
}

// A GitHub personal access token of the classic form (made up), which redaction drops whole.
const std::string kToken = "ghp_" + std::string(36, 'A');

TEST(ToolEventTexts, NoCommandGivesEmptyWordsAndNoSignal) {
  const ToolEventFact f = fill(std::nullopt, ToolStatus::Success, std::nullopt);
  EXPECT_EQ(f.command_program, "");
  EXPECT_EQ(f.command_subcommand, "");
  EXPECT_EQ(f.command_family, "");
  EXPECT_FALSE(f.is_navigation);
  EXPECT_EQ(f.navigation_kind, NavigationKind::None);
  EXPECT_EQ(f.navigation_hint_coverage, NavigationHintCoverage::NotApplicable);
  EXPECT_EQ(f.error_category_coverage, ErrorCategoryCoverage::NotApplicable);
  EXPECT_EQ(f.error_category, ErrorCategory::Unknown);
  EXPECT_EQ(f.command_excerpt, "");
  EXPECT_EQ(f.error_excerpt, "");
  EXPECT_EQ(f.dropped_sensitive, 0);
}

TEST(ToolEventTexts, WordsSignalsAndErrorClassification) {
  const ToolEventFact f =
      fill("/usr/bin/git commit -m x", ToolStatus::Failure, "fatal: file not found");
  EXPECT_EQ(f.command_program, "git");
  EXPECT_EQ(f.command_family, "git");
  EXPECT_EQ(f.command_subcommand, "commit");
  EXPECT_FALSE(f.is_navigation);
  EXPECT_EQ(f.navigation_hint_coverage, NavigationHintCoverage::Unknown);
  EXPECT_EQ(f.error_category_coverage, ErrorCategoryCoverage::Classified);
  EXPECT_EQ(f.error_category, ErrorCategory::MissingFile);
  EXPECT_EQ(f.command_excerpt, "/usr/bin/git commit -m x");
  EXPECT_EQ(f.error_excerpt, "fatal: file not found");

  const ToolEventFact nav = fill("sed -n 1,20p notes.txt", ToolStatus::Success, "ignored");
  EXPECT_TRUE(nav.is_navigation);
  EXPECT_EQ(nav.navigation_kind, NavigationKind::FileRead);
  EXPECT_EQ(nav.navigation_path_hint, "notes.txt");
  EXPECT_EQ(nav.navigation_pattern_hint, "1,20p");
  EXPECT_EQ(nav.error_category_coverage, ErrorCategoryCoverage::NotApplicable);
}

TEST(ToolEventTexts, TextBudgetCutsExcerptsAndHints) {
  struct Case {
    std::string name;
    std::string command;
    std::string error;
    std::size_t command_len, error_len, path_len, pattern_len;
  };
  const std::string pattern(300, 'p');
  const std::string path(300, 'f');
  const std::string grep = "grep " + pattern + " " + path;  // 606 bytes
  const std::string padded = grep + " " + std::string(1000, 'z');
  const Case cases[] = {
      {"hints cut to 256 each", grep, "", grep.size(), 0, 256, 256},
      {"budget exhausted", padded, std::string(5000, 'e'), 1024, 4096, 0, 0},
      // 5120 - 1024 - 3900 = 196 for the path, nothing left for the pattern
      {"path takes the rest", padded, std::string(3900, 'e'), 1024, 3900, 196, 0},
      // 5120 - 1024 - 3700 = 396: 256 for the path, 140 for the pattern
      {"pattern takes what the path left", padded, std::string(3700, 'e'), 1024, 3700, 256, 140},
  };
  for (const Case& c : cases) {
    const ToolEventFact f = fill(c.command, ToolStatus::Failure, c.error);
    EXPECT_EQ(f.command_excerpt.size(), c.command_len) << c.name;
    EXPECT_EQ(f.error_excerpt.size(), c.error_len) << c.name;
    EXPECT_EQ(f.navigation_path_hint, path.substr(0, c.path_len)) << c.name;
    EXPECT_EQ(f.navigation_pattern_hint, pattern.substr(0, c.pattern_len)) << c.name;
    EXPECT_LE(f.command_excerpt.size() + f.error_excerpt.size() + f.navigation_path_hint.size() +
                  f.navigation_pattern_hint.size(),
              5120u)
        << c.name;
  }
}

TEST(ToolEventTexts, CommandExcerptIsCutAtACharacterBoundary) {
  // 'é' is two bytes: after the five bytes of "echo ", the limit of 1024 falls inside one.
  const std::string command = "echo " + [] {
    std::string s;
    for (int i = 0; i < 1000; ++i) s += "\xC3\xA9";
    return s;
  }();
  const ToolEventFact f = fill(command, ToolStatus::Success, std::nullopt);
  EXPECT_EQ(f.command_excerpt.size(), 1023u);
  EXPECT_TRUE(is_valid_utf8(f.command_excerpt));
  EXPECT_EQ(f.command_excerpt, command.substr(0, 1023));
}

TEST(ToolEventTexts, SecretsNeverLeaveInTheClear) {
  struct Case {
    std::string name;
    std::string command;
    std::string program, subcommand, excerpt;
    std::int64_t dropped;
  };
  const Case cases[] = {
      // The header's token is replaced in the excerpt; the words hold no secret.
      {"bearer header", R"(curl -H "Authorization: Bearer abc.def-123=" https://x.test)", "curl",
       "", R"(curl -H "Authorization: Bearer [REDACTED]" https://x.test)", 1},
      // A token as the program: the excerpt is dropped, and the words with it.
      {"token as program", kToken + " status", "", "", "", 1},
      // A token as the subcommand.
      {"token as subcommand", "login " + kToken, "", "", "", 1},
      // An address as the subcommand is replaced in the excerpt; a word that holds a marker is
      // no command word.
      {"email as subcommand", "mail bob@example.com", "mail", "", "mail [REDACTED]", 1},
      // A value that only its key marks as secret stays out of the words too.
      {"json password", R"({"password": "hunter2"})", "{\"password\":", "",
       R"({"password": "[REDACTED]"})", 1},
      // A path below a home folder keeps only its last component as the program.
      {"home path program", "/home/alice/bin/deploy now", "deploy", "now",
       "/home/[REDACTED]/bin/deploy now", 1},
  };
  for (const Case& c : cases) {
    const ToolEventFact f = fill(c.command, ToolStatus::Success, std::nullopt);
    EXPECT_EQ(f.command_program, c.program) << c.name;
    EXPECT_EQ(f.command_family, c.program) << c.name;
    EXPECT_EQ(f.command_subcommand, c.subcommand) << c.name;
    EXPECT_EQ(f.command_excerpt, c.excerpt) << c.name;
    EXPECT_EQ(f.dropped_sensitive, c.dropped) << c.name;
  }
}

TEST(ToolEventTexts, DroppedSensitiveSumsAllFourTexts) {
  // The path hint holds an address; the error text holds a token; the command excerpt is
  // dropped because of the token in the pattern, and the words and hints go with it. Each hint
  // still counts what it held.
  const ToolEventFact f =
      fill("grep " + kToken + " bob@example.com", ToolStatus::Failure, "token " + kToken);
  EXPECT_EQ(f.command_program, "");
  EXPECT_EQ(f.command_subcommand, "");
  EXPECT_EQ(f.command_excerpt, "");
  EXPECT_EQ(f.error_excerpt, "");
  EXPECT_EQ(f.navigation_pattern_hint, "");
  EXPECT_EQ(f.navigation_path_hint, "");
  EXPECT_EQ(f.navigation_kind, NavigationKind::Search);
  // command 1 + error 1 + path hint 1 + pattern hint 1
  EXPECT_EQ(f.dropped_sensitive, 4);

  // Not dropped: the hints come from the redacted command and count as written.
  const ToolEventFact g = fill("grep TODO bob@example.com", ToolStatus::Success, std::nullopt);
  EXPECT_EQ(g.navigation_pattern_hint, "TODO");
  EXPECT_EQ(g.navigation_path_hint, "[REDACTED]");
  EXPECT_EQ(g.dropped_sensitive, 2);  // command 1 + path hint 1
}

using testing::Bodies;
using testing::kAlnum;
using testing::kBase64;
using testing::kDigits;
using testing::kHex;
using testing::kLetters;
using testing::kUpperDigits;
using testing::kUrlSafe;

// A command word (the tokeniser's double quotes, with quote and backslash escaped) that the
// navigation tokeniser reads back as `text`.
std::string shell_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

struct Credential {
  std::string name;
  std::string text;    // what a transcript would hold
  std::string secret;  // the part of it that must not leave
};

std::vector<Credential> credentials() {
  Bodies b;
  std::vector<Credential> out;
  // A token, the whole of it secret beyond its public prefix.
  const auto token = [&](std::string name, std::string prefix, std::string body,
                         std::string before = "use ", std::string after = " now") {
    out.push_back({std::move(name), before + prefix + body + after, body});
  };
  // A value in a context, the value secret.
  const auto value = [&](std::string name, std::string before, std::string body,
                         std::string after = "") {
    out.push_back({std::move(name), before + body + after, body});
  };

  token("GitLab personal token", std::string("gl") + "pat-", b.make(20, kUrlSafe));
  token("GitLab deploy token", std::string("gl") + "dt-", b.make(24, kUrlSafe));
  token("Stripe live key", std::string("sk_") + "live_", b.make(24, kAlnum));
  token("Stripe restricted key", std::string("rk_") + "live_", b.make(24, kAlnum));
  token("Google API key", std::string("AI") + "za", b.make(35, kUrlSafe), "key=");
  token("Google OAuth token", std::string("ya") + "29.", b.make(60, kUrlSafe));
  token("npm token", std::string("npm") + "_", b.make(36, kAlnum), "//registry/:_authToken=");
  token("PyPI token", std::string("pypi-") + "AgEIcHlwaS5vcmc", b.make(60, kUrlSafe));
  token("Hugging Face token", std::string("hf") + "_", b.make(34, kLetters));
  token("SendGrid key", std::string("SG") + ".", b.make(22, kUrlSafe) + "." + b.make(43, kUrlSafe));
  token("Slack app token", std::string("xa") + "pp-1-A",
        b.make(10, kUpperDigits) + "-" + b.make(13, kDigits) + "-" + b.make(64, kHex));
  token("Slack webhook", std::string("https://hooks.") + "slack.com/services/T",
        b.make(8, kUpperDigits) + "/B" + b.make(8, kUpperDigits) + "/" + b.make(24, kAlnum),
        "curl -X POST ", " -d @msg.json");
  token("Discord webhook", std::string("https://discord.com/api/") + "webhooks/",
        b.make(18, kDigits) + "/" + b.make(68, kUrlSafe));
  token("Twilio API key", std::string("S") + "K", b.make(32, kHex));
  token("DigitalOcean token", std::string("dop") + "_v1_", b.make(64, kHex));
  token("Vault token", std::string("hv") + "s.", b.make(90, kUrlSafe));
  token("Docker token", std::string("dckr") + "_pat_", b.make(27, kUrlSafe));
  token("age secret key", std::string("AGE-SECRET-") + "KEY-1", b.make(58, kUpperDigits));
  token("Shopify token", std::string("shp") + "at_", b.make(32, kHex));
  token("project API key", std::string("sk-") + "proj-",
        b.make(20, kAlnum) + "_" + b.make(20, kUrlSafe) + "-" + b.make(20, kAlnum));
  token("api03 API key", std::string("sk-") + "ant-api03-",
        b.make(40, kAlnum) + "_" + b.make(53, kUrlSafe) + "AA");
  token("AWS key id, ABIA", std::string("AB") + "IA", b.make(16, kUpperDigits));
  token("AWS key id, ACCA", std::string("AC") + "CA", b.make(16, kUpperDigits));
  token("AWS key id, A3T", std::string("A3") + "TX", b.make(16, kUpperDigits));
  value("quoted AWS secret", std::string("aws_secret_") + "access_key = \"", b.make(40, kBase64),
        "\"");
  value("AWS session token", std::string("aws_session") + "_token = ", b.make(300, kBase64));
  value("exported AWS session token",
        std::string("export AWS_SESSION") + "_TOKEN=", b.make(300, kBase64));

  value("basic authorization", "curl -H \"Authorization: Basic ",
        b.make(24, kBase64) + "==", "\" https://api.example.test/v1");
  value("token authorization", "Authorization: token ", b.make(40, kHex));
  value("x-api-key header", "curl -H 'x-api-key: ", b.make(32, kAlnum), "' https://x.test");
  value("cookie header", "Cookie: session=", b.make(32, kAlnum), "; theme=dark");
  value("set-cookie header", "Set-Cookie: sid=", b.make(32, kAlnum), "; Path=/; HttpOnly");
  value("curl -u", "curl -u deploy:", b.make(16, kAlnum), " https://x.test/upload");
  value("curl --user", "curl -sS --user=deploy:", b.make(16, kAlnum), " https://x.test");
  value("mysql -p", "mysql -h db.test -u root -p", b.make(16, kAlnum), " shop");
  value("docker login -p", "docker login -u bot -p ", b.make(16, kAlnum), " registry.test");
  value("docker login --password", "docker login --password=", b.make(16, kAlnum),
        " registry.test");
  value("sshpass -p", "sshpass -p ", b.make(16, kAlnum), " ssh deploy@build-host");
  value(".netrc line", "machine api.test login bot password ", b.make(16, kAlnum));
  value("access_token query",
        "GET https://api.test/v1/items?page=2&access_token=", b.make(32, kUrlSafe), "&sort=new");
  value("collector secret header", "curl -H 'X-Wendlow-Collector-Secret: ", b.make(32, kUrlSafe),
        "' https://ingest.test");
  value("collector secret assignment", "WENDLOW_COLLECTOR_SECRET=", b.make(32, kUrlSafe),
        " wendlow-sync --once");

  value("env password", "DB_PASSWORD=", b.make(16, kAlnum));
  value("exported secret, single quotes", "export STRIPE_WEBHOOK_SECRET='", b.make(24, kAlnum),
        "'");
  value("token, double quotes", "GITHUB_TOKEN=\"", b.make(24, kAlnum), "\" make release");
  value("api key", "OPENAI_API_KEY=", b.make(24, kAlnum), " python run.py");
  value("json client_secret", "{\"client_secret\": \"", b.make(24, kAlnum), "\"}");
  value("json clientSecret", "{\"clientSecret\": \"", b.make(24, kAlnum), "\"}");
  value("json api-key", "{\"api-key\":\"", b.make(24, kAlnum), "\"}");
  value("json password", "{\"user\": \"bob\", \"password\": \"", b.make(16, kAlnum), "\"}");
  value("escaped json in a shell word", "curl -d \"{\\\"db_password\\\": \\\"", b.make(16, kAlnum),
        "\\\"}\" https://x.test");
  value("yaml password", "password: ", b.make(16, kAlnum));
  value("yaml quoted password", "  db_password: \"", b.make(16, kAlnum), "\"");
  value("dotted property", "spring.datasource.password=", b.make(16, kAlnum));
  value("glued upper-case name", "PGPASSWORD=", b.make(16, kAlnum), " psql -h db.test shop");
  value("option with a secret name", "deploy --client-secret=", b.make(24, kAlnum));

  value("PGP private key", std::string("-----BEGIN PGP ") + "PRIVATE KEY BLOCK-----\n\n",
        b.make(64, kBase64), "\n-----END PGP PRIVATE KEY BLOCK-----");
  value(
      "PuTTY key file",
      std::string("PuTTY-User-") + "Key-File-3: ssh-ed25519\nEncryption: none\nPrivate-Lines: 1\n",
      b.make(64, kBase64), "\nPrivate-MAC: 00");
  value("storage connection string",
        "DefaultEndpointsProtocol=https;AccountName=acct;" + std::string("Account") + "Key=",
        b.make(86, kBase64) + "==", ";EndpointSuffix=core.windows.test");
  value("connection string password",
        "Server=db.test;Database=shop;User Id=app;Password=", b.make(16, kAlnum), ";Encrypt=true");
  value("URL password with a slash",
        "psql postgres://app:", b.make(8, kAlnum) + "/" + b.make(8, kAlnum), "@db.test/shop");
  value("URL password with a hash",
        "git clone https://bot:", b.make(8, kAlnum) + "#" + b.make(8, kAlnum),
        "@git.test/repo.git");
  return out;
}

// The pieces of `secret` that are long enough to identify it.
std::vector<std::string> secret_pieces(std::string_view secret) {
  constexpr std::size_t kPiece = 6;
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i + kPiece <= secret.size(); ++i) {
    pieces.emplace_back(secret.substr(i, kPiece));
  }
  return pieces;
}

void expect_no_piece_of(const std::string& secret, const ToolEventFact& f,
                        const std::string& label) {
  const std::pair<const char*, const std::string*> fields[] = {
      {"command_excerpt", &f.command_excerpt},
      {"error_excerpt", &f.error_excerpt},
      {"navigation_path_hint", &f.navigation_path_hint},
      {"navigation_pattern_hint", &f.navigation_pattern_hint},
      {"command_program", &f.command_program},
      {"command_family", &f.command_family},
      {"command_subcommand", &f.command_subcommand},
  };
  for (const std::string& piece : secret_pieces(secret)) {
    for (const auto& [field, text] : fields) {
      EXPECT_EQ(text->find(piece), std::string::npos)
          << label << ": " << field << " holds \"" << piece << "\": " << *text;
    }
  }
}

TEST(ToolEventTexts, NoCredentialReachesTheFacts) {
  for (const Credential& c : credentials()) {
    ASSERT_GE(c.secret.size(), 8u) << c.name;
    // As the command (words included) and as the error text.
    const ToolEventFact direct = fill(c.text, ToolStatus::Failure, c.text);
    expect_no_piece_of(c.secret, direct, c.name + " (command and error)");
    EXPECT_GE(direct.dropped_sensitive, 2) << c.name;
    // As the words of a search, which the hints carry.
    const std::string search = "grep -e " + shell_quoted(c.text) + " " + shell_quoted(c.text);
    const ToolEventFact nav = fill(search, ToolStatus::Success, std::nullopt);
    EXPECT_TRUE(nav.is_navigation) << c.name;
    expect_no_piece_of(c.secret, nav, c.name + " (search)");
    EXPECT_GE(nav.dropped_sensitive, 3) << c.name;
  }
}

TEST(ToolEventTexts, OrdinaryTextStaysWhole) {
  const std::string texts[] = {
      "git show 4f2a9c1e8b7d6a5f4e3d2c1b0a9f8e7d6c5b4a3f",
      "git log --oneline 4f2a9c1..e8b7d6a",
      "request 3f2b8c1e-9d4a-4b7e-8f6a-1c2d3e4f5a6b failed after 3 retries",
      "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk",
      "npm install react@18.3.1 typescript@5.4.5",
      "pip install tiktoken==0.7.0 requests>=2.31",
      R"({"dependencies": {"tiktoken": "^0.7.0", "js-tokens": "^4.0.0"}})",
      "cargo add serde@1.0.203",
      "cat src/auth/token_store.rs config/secrets.example.yml",
      "ls tests/fixtures/passwords/",
      "restic backup --password-file /etc/restic/pass src",
      "docker login --password-stdin -u bot registry.test",
      "token_count=12 max_tokens=4096",
      "export API_TOKEN=$(gh auth token)",
      "password: ${DB_PASSWORD}",
      "if token == expected: return",
      R"({"token": 12, "secret_name": "tls-cert", "token_type": "refresh"})",
      "curl -u deploy https://x.test/upload",
      "git push -u origin main",
      "mysql -p shop",
      "ssh -p 2222 deploy@build-host",
      "npm view https://registry.npmjs.org:443/@types/node",
      "open http://localhost:3000/@vite/client",
      "kind: Secret",
      "Reset the password from the account settings page.",
      "The token expired, so sign in again; password-protected archives are skipped.",
      "Authorization: required for every endpoint",
  };
  for (const std::string& text : texts) {
    const RedactionResult r = redact_text(text);
    EXPECT_EQ(r.text, text);
    EXPECT_EQ(r.count, 0) << text;
    UnitSecrets secrets;  // what no rule removes is not learnt either
    EXPECT_EQ(redact_text(text, secrets).text, text);
    EXPECT_TRUE(secrets.empty()) << text;
    const ToolEventFact f = fill(text, ToolStatus::Failure, text);
    EXPECT_EQ(f.command_excerpt, text);
    EXPECT_EQ(f.error_excerpt, text);
    EXPECT_EQ(f.dropped_sensitive, 0) << text;
  }
}

TEST(ToolEventTexts, TheProcessSecretNeverLeaves) {
  Bodies b;
  const std::string secret = "wdl_" + b.make(40, kUrlSafe);
  const std::string command = "deploy --flag=" + secret.substr(0, 10) + " " + secret + "x";
  EXPECT_EQ(fill(command, ToolStatus::Success, std::nullopt).command_excerpt, command);

  add_known_secret("  " + secret + "\n");  // surrounding white space does not count
  add_known_secret("");                    // nothing to know
  add_known_secret(secret);                // known once
  const ToolEventFact f = fill(command, ToolStatus::Failure, "echo " + secret + secret);
  EXPECT_EQ(f.command_excerpt, "");
  EXPECT_EQ(f.error_excerpt, "");
  EXPECT_EQ(f.command_program, "");
  EXPECT_EQ(f.dropped_sensitive, 3);  // one in the command, two in the error
  expect_no_piece_of(secret, f, "known secret");
  // A secret of a known shape is counted once, not once as a shape and once as known.
  const std::string token = std::string("gl") + "pat-" + b.make(24, kUrlSafe);
  add_known_secret(token);
  EXPECT_EQ(redact_text("push " + token).count, 1);
}

}  // namespace
}  // namespace wendlow::parser
