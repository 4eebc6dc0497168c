#include "wendlow/parser/tool_signals.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendlow::parser {
namespace {

constexpr std::string_view kNoBreakSpace = "\xc2\xa0";
constexpr std::string_view kIdeographicSpace = "\xe3\x80\x80";

TEST(CommandWords, ProgramAndSubcommand) {
  struct Case {
    std::string command;
    std::string program;
    std::string subcommand;
  };
  const Case cases[] = {
      {"/usr/bin/git commit -m x", "git", "commit"},
      {"git -C repo status", "git", ""},
      {"cd src/app", "cd", ""},
      {"tool a\\b", "tool", ""},
      {"C:\\Tools\\npm.cmd install", "npm.cmd", "install"},
      {"\"git\" status", "\"git\"", "status"},
      {"GIT Status", "GIT", "Status"},
      {"  \t git\n\n  push  ", "git", "push"},
      {"ls", "ls", ""},
      {"dir/", "", ""},
      {"", "", ""},
      {" \t\r\n", "", ""},
      // Any White_Space character separates words here, unlike in the navigation tokeniser.
      {"git" + std::string(kNoBreakSpace) + "log", "git", "log"},
      {std::string(kIdeographicSpace) + "make" + std::string(kIdeographicSpace) + "all", "make",
       "all"},
      // No quoting or command separators.
      {"echo 'a b'", "echo", "'a"},
      {"make&&make install", "make&&make", "install"},
  };
  for (const auto& c : cases) {
    const CommandWords got = command_words(c.command);
    EXPECT_EQ(got.program, c.program) << "command: " << c.command;
    EXPECT_EQ(got.subcommand, c.subcommand) << "command: " << c.command;
    EXPECT_EQ(got.family, got.program) << "command: " << c.command;
  }
}

TEST(NavigationWords, ShellQuotingAndFirstCommand) {
  struct Case {
    std::string command;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"grep \"a b\" file", {"grep", "a b", "file"}},
      {"grep a\\ b file", {"grep", "a b", "file"}},
      {"grep 'a\\b' file", {"grep", "a\\b", "file"}},
      {"grep \"a\\\"b\\\\c\" f", {"grep", "a\"b\\c", "f"}},
      {"grep \"x;y|z&w\" f", {"grep", "x;y|z&w", "f"}},
      {"grep 'x;y' f", {"grep", "x;y", "f"}},
      {"grep \"a\\b\" f", {"grep", "ab", "f"}},  // a backslash in double quotes always escapes
      {"a\\;b c", {"a;b", "c"}},
      {"pre'mid'\"post\"", {"premidpost"}},
      {"grep -e '' file", {"grep", "-e", "file"}},
      {"grep \"\" ''", {"grep"}},
      {"ls -la && rg foo", {"ls", "-la"}},
      {"ls||rg foo", {"ls"}},
      {"echo hi | grep hi", {"echo", "hi"}},
      {"sleep 1 &", {"sleep", "1"}},
      {"cd a; ls", {"cd", "a"}},
      {"; ls", {}},
      {"a\tb\nc\rd", {"a", "b", "c", "d"}},
      // Only tab, line feed, carriage return and space split words; a no-break space is a
      // character of the word (leading and trailing white space is trimmed first).
      {"cat" + std::string(kNoBreakSpace) + "x", {"cat" + std::string(kNoBreakSpace) + "x"}},
      {"a\vb", {"a\vb"}},
      {std::string(kIdeographicSpace) + "ls a" + std::string(kNoBreakSpace), {"ls", "a"}},
      {"a\\" + std::string(kNoBreakSpace) + "b", {"a" + std::string(kNoBreakSpace) + "b"}},
      // Unclosed quotes and a trailing backslash still end the last word.
      {"grep \"open quote", {"grep", "open quote"}},
      {"grep 'open; quote", {"grep", "open; quote"}},
      {"grep x\\", {"grep", "x"}},
      {"grep \\", {"grep"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(navigation_words(c.command), c.words) << "command: " << c.command;
  }
}

struct NavCase {
  std::optional<std::string> command;
  NavigationKind kind;
  std::string path;
  std::string pattern;
};

void expect_navigation(const std::vector<NavCase>& cases) {
  for (const auto& c : cases) {
    const std::string shown = c.command.value_or("<none>");
    const NavigationSignal got = classify_navigation(c.command);
    EXPECT_EQ(got.kind, c.kind) << "command: " << shown;
    EXPECT_EQ(got.path_hint, c.path) << "command: " << shown;
    EXPECT_EQ(got.pattern_hint, c.pattern) << "command: " << shown;
    EXPECT_EQ(got.is_navigation, c.kind != NavigationKind::None) << "command: " << shown;
    if (c.kind != NavigationKind::None) {
      EXPECT_EQ(got.hint_coverage, NavigationHintCoverage::Structured) << "command: " << shown;
    }
  }
}

TEST(ClassifyNavigation, Search) {
  using K = NavigationKind;
  expect_navigation({
      {"grep -rn needle src", K::Search, "src", "needle"},
      {"grep -e foo -e bar lib", K::Search, "lib", "foo"},
      {"grep -f pats.txt src", K::Search, "", "src"},
      {"grep --regexp=foo -- src", K::Search, "src", "foo"},
      {"grep -- -x src", K::Search, "", "src"},  // "--" does not end option dropping
      {"grep", K::Search, "", ""},
      {"grep \"a b\" file", K::Search, "file", "a b"},
      {"grep a\\ b file", K::Search, "file", "a b"},
      {"grep -e '' file", K::Search, "", "file"},
      {"grep -e", K::Search, "", ""},
      {"rg --glob=*.rs needle", K::Search, "", "needle"},
      {"rg -t py needle src", K::Search, "src", "needle"},
      {"rg --type py needle", K::Search, "needle", "py"},
      {"rg --regexp= needle src", K::Search, "src", "needle"},
      {"rg -g '*.ts' -T md needle", K::Search, "", "needle"},
      {"/usr/local/bin/RG needle", K::Search, "", "needle"},
      {"'C:\\bin\\GREP' x y", K::Search, "y", "x"},
      {"C:\\bin\\grep x y", K::None, "", ""},  // unquoted backslashes are escapes
      {"find . -name *.rs", K::Search, ".", "*.rs"},
      {"find -L src -type f", K::Search, "src", ""},
      {"find -H -P -L", K::Search, ".", ""},
      {"find -name x", K::Search, ".", "x"},
      {"find", K::Search, ".", ""},
      {"find -- -odd", K::Search, "-odd", ""},
      {"find -- -- -L", K::Search, "-L", ""},
      {"find ( -name a )", K::Search, ".", "a"},
      {"find ! -name a", K::Search, ".", "a"},
      {"find src -iname=*.md", K::Search, "src", "*.md"},
      {"find src -path", K::Search, "src", ""},
  });
}

TEST(ClassifyNavigation, ReadsListingsAndDirectoryChanges) {
  using K = NavigationKind;
  expect_navigation({
      {"sed -n 1,20p notes.txt", K::FileRead, "notes.txt", "1,20p"},
      {"sed -e s/a/b/ notes.txt", K::FileRead, "notes.txt", "s/a/b/"},
      {"sed -n 5p", K::FileRead, "5p", ""},
      {"sed -f script.sed in.txt", K::FileRead, "in.txt", ""},
      {"sed x x", K::FileRead, "x", ""},
      {"sed", K::FileRead, "", ""},
      {"cat a.txt b.txt", K::FileRead, "a.txt", ""},
      {"nl -ba src/main.c", K::FileRead, "src/main.c", ""},
      {"ls", K::DirectoryList, "", ""},
      {"ls -la src && rg foo", K::DirectoryList, "src", ""},
      {"cd ..", K::DirectoryChange, "..", ""},
      {"CD 'My Documents'", K::DirectoryChange, "My Documents", ""},
  });
}

TEST(ClassifyNavigation, NotNavigation) {
  struct Case {
    std::optional<std::string> command;
    NavigationHintCoverage coverage;
  };
  const Case cases[] = {
      {std::nullopt, NavigationHintCoverage::NotApplicable},
      {"", NavigationHintCoverage::NotApplicable},
      {" \t" + std::string(kIdeographicSpace), NavigationHintCoverage::NotApplicable},
      {"grep.exe x", NavigationHintCoverage::Unknown},
      {"echo hi | grep hi", NavigationHintCoverage::Unknown},
      {"; ls", NavigationHintCoverage::Unknown},
      {"''", NavigationHintCoverage::Unknown},
      {"src/", NavigationHintCoverage::Unknown},  // empty command name
      {"cat" + std::string(kNoBreakSpace) + "x", NavigationHintCoverage::Unknown},
  };
  for (const auto& c : cases) {
    const NavigationSignal got = classify_navigation(c.command);
    const std::string shown = c.command.value_or("<none>");
    EXPECT_FALSE(got.is_navigation) << "command: " << shown;
    EXPECT_EQ(got.kind, NavigationKind::None) << "command: " << shown;
    EXPECT_EQ(got.hint_coverage, c.coverage) << "command: " << shown;
    EXPECT_EQ(got.path_hint, "") << "command: " << shown;
    EXPECT_EQ(got.pattern_hint, "") << "command: " << shown;
  }
}

TEST(ClassifyToolError, StatusTextAndCategoryOrder) {
  using C = ErrorCategory;
  using Cov = ErrorCategoryCoverage;
  struct Case {
    ToolStatus status;
    std::optional<std::string_view> text;
    Cov coverage;
    C category;
  };
  const Case cases[] = {
      {ToolStatus::Success, "Error: ENOENT: open x", Cov::NotApplicable, C::Unknown},
      {ToolStatus::Unknown, "file not found", Cov::NotApplicable, C::Unknown},
      {ToolStatus::Success, std::nullopt, Cov::NotApplicable, C::Unknown},
      {ToolStatus::Failure, std::nullopt, Cov::Unknown, C::Unknown},
      {ToolStatus::Failure, "", Cov::Unknown, C::Unknown},
      {ToolStatus::Failure, " \n\t\xe3\x80\x80", Cov::Unknown, C::Unknown},
      {ToolStatus::Failure, "Error: ENOENT: open x", Cov::Classified, C::MissingFile},
      {ToolStatus::Failure, "File too large, file not found", Cov::Classified, C::MissingFile},
      {ToolStatus::Failure, "Permission denied", Cov::Classified, C::Other},
      {ToolStatus::Failure, "stalemate", Cov::Classified, C::StaleFileBeforeEdit},
      {ToolStatus::Failure, "EISDIR: illegal operation", Cov::Classified, C::ReadDirectory},
      {ToolStatus::Failure, "You must read the file", Cov::Classified, C::EditBeforeRead},
      {ToolStatus::Failure, "File has been MODIFIED SINCE read", Cov::Classified,
       C::StaleFileBeforeEdit},
      {ToolStatus::Failure, "JSON Schema mismatch", Cov::Classified, C::ExternalSchemaValidation},
      {ToolStatus::Failure, "bash: rg: command not found", Cov::Classified,
       C::RuntimeEnvMismatch},
      {ToolStatus::Failure, "Missing required parameter", Cov::Classified,
       C::ToolInputValidation},
      {ToolStatus::Failure, "The user rejected this", Cov::Classified, C::HumanOrPolicyRejection},
      {ToolStatus::Failure, "Unknown tool: Foo", Cov::Classified, C::WrongToolName},
      {ToolStatus::Failure, "Output exceeds maximum size", Cov::Classified, C::OversizedRead},
      // Earlier categories win: "invalid input" (7) before "unknown tool" (9).
      {ToolStatus::Failure, "unknown tool, invalid input", Cov::Classified,
       C::ToolInputValidation},
      // Only ASCII letters are folded: a capital I with a dot above stays as it is.
      {ToolStatus::Failure, "\xc4\xb0s a directory", Cov::Classified, C::Other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_tool_error(c.status, c.text), std::make_pair(c.coverage, c.category))
        << "text: " << c.text.value_or("<none>");
  }
}

TEST(ClassifyToolError, EverySubstringSelectsItsCategory) {
  // Each needle alone, upper-cased and inside other text, must select its own category: a typo
  // or a missing entry in the table shows up here.
  struct Case {
    ErrorCategory category;
    std::vector<std::string> needles;
  };
  using C = ErrorCategory;
  const Case cases[] = {
      {C::MissingFile,
       {"no such file or directory", "enoent", "cannot find file", "file not found"}},
      {C::ReadDirectory, {"is a directory", "eisdir", "cannot read directory"}},
      {C::EditBeforeRead, {"must read", "read it first", "has not been read", "read before edit"}},
      {C::StaleFileBeforeEdit, {"modified since", "stale", "file changed", "out of date"}},
      {C::ExternalSchemaValidation,
       {"schema validation", "json schema", "invalid schema", "validation failed"}},
      {C::RuntimeEnvMismatch,
       {"command not found", "cannot find module", "module not found", "no such command"}},
      {C::ToolInputValidation,
       {"invalid arguments", "invalid input", "missing required", "expected type"}},
      {C::HumanOrPolicyRejection,
       {"user rejected", "not approved", "approval denied", "policy violation"}},
      {C::WrongToolName, {"tool not found", "unknown tool", "no such tool", "invalid tool name"}},
      {C::OversizedRead, {"too large", "exceeds maximum", "maximum read", "oversized"}},
  };
  for (const Case& c : cases) {
    for (const std::string& needle : c.needles) {
      std::string upper = needle;
      for (char& ch : upper) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      }
      for (const std::string& text : {needle, "Error: x" + upper + "y (code 1)"}) {
        EXPECT_EQ(classify_tool_error(ToolStatus::Failure, text),
                  std::make_pair(ErrorCategoryCoverage::Classified, c.category))
            << "text: " << text;
      }
    }
  }
}
}  // namespace
}  // namespace wendlow::parser
