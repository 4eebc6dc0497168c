#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wendlow/parser/emitters.hpp"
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
  const ToolEventFact f = fill("/usr/bin/git commit -m x", ToolStatus::Failure,
                               "fatal: file not found");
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
      // A token as the program: the word is dropped, and so is the excerpt.
      {"token as program", kToken + " status", "", "status", "", 2},
      // A token as the subcommand.
      {"token as subcommand", "login " + kToken, "login", "", "", 2},
      // An address as the subcommand is replaced in the word and in the excerpt.
      {"email as subcommand", "mail bob@example.com", "mail", "[REDACTED]", "mail [REDACTED]",
       2},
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
  // dropped because of the token in the pattern.
  const ToolEventFact f =
      fill("grep " + kToken + " bob@example.com", ToolStatus::Failure, "token " + kToken);
  EXPECT_EQ(f.command_program, "grep");
  EXPECT_EQ(f.command_subcommand, "");  // dropped word
  EXPECT_EQ(f.command_excerpt, "");
  EXPECT_EQ(f.error_excerpt, "");
  EXPECT_EQ(f.navigation_pattern_hint, "");
  EXPECT_EQ(f.navigation_path_hint, "[REDACTED]");
  // subcommand 1 + command 1 + error 1 + path hint 1 + pattern hint 1
  EXPECT_EQ(f.dropped_sensitive, 5);
}

}  // namespace
}  // namespace wendlow::parser
