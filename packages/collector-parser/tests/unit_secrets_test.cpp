#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/made_up_secrets.hpp"
#include "wendlow/parser/json.hpp"
#include "wendlow/parser/parse.hpp"
#include "wendlow/parser/redaction.hpp"

namespace wendlow::parser {
namespace {

using testing::Bodies;
using testing::kAlnum;
using testing::kBase64;
using testing::kUrlSafe;

TEST(UnitSecrets, LearnsOnlyWhatCannotBeAnOrdinaryWord) {
  UnitSecrets secrets;
  EXPECT_FALSE(secrets.learn("short7x"));
  EXPECT_FALSE(
      secrets.learn("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"));  // 7 chars
  EXPECT_FALSE(secrets.learn("12345678901234"));
  EXPECT_FALSE(secrets.learn("-1,234,567.89"));
  EXPECT_FALSE(secrets.learn("Bearer [REDACTED]"));
  EXPECT_TRUE(secrets.empty());
  EXPECT_TRUE(secrets.learn("hunter2hunter2"));
  EXPECT_FALSE(secrets.learn("hunter2hunter2"));  // known once
  EXPECT_TRUE(secrets.learn("2024-05-01"));       // a date is no plain number
  EXPECT_EQ(secrets.size(), 2u);
}

TEST(UnitSecrets, ScrubRemovesEveryOccurrenceAndJoinsOverlaps) {
  UnitSecrets secrets;
  secrets.learn("abcdefgh12");
  secrets.learn("gh12345678");
  secrets.learn("zzzzzzzz");
  struct Case {
    std::string text;
    std::string want;
    std::uint32_t count;
  };
  const Case cases[] = {
      {"", "", 0},
      {"nothing here", "nothing here", 0},
      {"key abcdefgh12 rejected", "key [REDACTED] rejected", 1},
      {"xxabcdefgh12345678yy", "xx[REDACTED]yy", 1},  // two values overlapping
      {"abcdefgh12abcdefgh12", "[REDACTED]", 1},      // touching
      {"abcdefgh12 abcdefgh12", "[REDACTED] [REDACTED]", 2},
      {"zzzzzzzzzz", "[REDACTED]", 1},  // overlapping occurrences of one value
      {"abcdefgh1", "abcdefgh1", 0},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(secrets.scrub(text), c.count) << c.text;
    EXPECT_EQ(text, c.want) << c.text;
  }
}

TEST(UnitSecrets, ManyValuesAreAllFound) {
  Bodies b;
  UnitSecrets secrets;
  std::vector<std::string> values;
  for (int i = 0; i < 300; ++i) {
    values.push_back(b.make(8 + static_cast<std::size_t>(i % 13), kAlnum));
    secrets.learn(values.back());
  }
  for (const std::string& value : values) {
    std::string text = "a " + value + " b";
    EXPECT_GE(secrets.scrub(text), 1u) << value;
    EXPECT_EQ(text.find(value), std::string::npos) << value;
  }
}

TEST(UnitSecrets, EarlierItemsMissedValues) {
  struct Case {
    std::string name;
    std::vector<std::vector<std::string>> items;  // the texts of each item
    std::vector<std::size_t> learnt_in;           // the item that learns each value
    bool missed;
  };
  const std::string v = "learnt-value-1";
  const std::string w = "learnt-value-2";
  const Case cases[] = {
      {"learnt in the first item", {{"a " + v, v}, {v}}, {0}, false},
      {"learnt later, not seen before", {{"ls"}, {"x " + v}, {v}}, {1}, false},
      {"learnt later, seen before", {{"echo " + v}, {"ls"}, {"x " + v}}, {2}, true},
      {"seen only in the item that teaches it", {{"ls"}, {v, "y " + v}}, {1}, false},
      {"two values, the second seen before", {{w}, {v}, {w}}, {1, 2}, true},
      {"learnt in the unfinished item", {{"ls"}, {v + " " + w}}, {1}, false},
  };
  for (const Case& c : cases) {
    UnitSecrets secrets;
    std::size_t next = 0;
    const std::string values[] = {v, w};
    for (std::size_t i = 0; i < c.items.size(); ++i) {
      for (const std::string& text : c.items[i]) secrets.note_text(text);
      for (std::size_t k = 0; k < c.learnt_in.size(); ++k) {
        if (c.learnt_in[k] == i) secrets.learn(values[next++]);
      }
      if (i + 1 < c.items.size() || c.name != "learnt in the unfinished item") secrets.end_item();
    }
    EXPECT_EQ(secrets.earlier_items_missed_values(), c.missed) << c.name;
    secrets.restart_items();
    EXPECT_FALSE(secrets.earlier_items_missed_values()) << c.name;
  }
}

TEST(RedactTextWithSecrets, ABareEchoInTheSameTextGoesToo) {
  Bodies b;
  const std::string value = b.make(20, kAlnum);
  UnitSecrets secrets;
  const RedactionResult r =
      redact_text("rejected " + value + " (DB_PASSWORD=" + value + ") " + value, secrets);
  // The bracket behind the unquoted value goes with it; the value is learnt with and without.
  EXPECT_EQ(r.text, "rejected [REDACTED] (DB_PASSWORD=[REDACTED] [REDACTED]");
  EXPECT_EQ(r.count, 3);
  EXPECT_EQ(secrets.size(), 2u);
  // The value behind a drop matcher that knows it by its key is learnt though the text goes.
  const std::string key = b.make(40, kBase64);
  const RedactionResult dropped = redact_text("AWS_SECRET_ACCESS_KEY=" + key, secrets);
  EXPECT_EQ(dropped.text, "");
  const RedactionResult echo = redact_text("bad key " + key, secrets);
  EXPECT_EQ(echo.text, "bad key [REDACTED]");
  EXPECT_EQ(echo.count, 1);
  // A placeholder that the rules keep teaches nothing.
  UnitSecrets none;
  redact_text("restic backup --password-file /etc/restic/pass src", none);
  EXPECT_TRUE(none.empty());
}

std::string quoted(const std::string& text) {
  return boost::json::serialize(boost::json::value(text));
}

// A Claude unit: one Bash call per command, each answered by a failing tool_result that carries
// its error text.
SyncUnit claude_unit(const std::vector<std::pair<std::string, std::string>>& calls) {
  SyncUnit unit;
  unit.vendor_session_id = "sess";
  unit.cwd = "/repo";
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const std::string id = quoted("t" + std::to_string(i));
    lines.push_back(R"({"type":"assistant","timestamp":"2024-05-01T10:00:00Z","message":{"id":)" +
                    quoted("m" + std::to_string(i)) + R"(,"content":[{"type":"tool_use","id":)" +
                    id + R"(,"name":"Bash","input":{"command":)" + quoted(calls[i].first) +
                    "}}]}}");
    lines.push_back(R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":)" +
                    id + R"(,"is_error":true,"content":)" + quoted(calls[i].second) + "}]}}");
  }
  for (const std::string& line : lines) {
    auto record = decode_record(line);
    EXPECT_TRUE(record) << line;
    if (record) unit.records.push_back(std::move(*record));
  }
  return unit;
}

// The same calls in a Codex unit: exec_command calls whose outputs report exit code 1.
SyncUnit codex_unit(const std::vector<std::pair<std::string, std::string>>& calls) {
  SyncUnit unit;
  unit.vendor_session_id = "sess";
  unit.cwd = "/repo";
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const std::string id = quoted("c" + std::to_string(i));
    const std::string arguments = R"({"cmd":)" + quoted(calls[i].first) + "}";
    lines.push_back(R"({"type":"response_item","timestamp":"2024-05-01T10:00:00Z","payload":)"
                    R"({"type":"function_call","name":"exec_command","call_id":)" +
                    id + R"(,"arguments":)" + quoted(arguments) + "}}");
    lines.push_back(R"({"type":"response_item","timestamp":"2024-05-01T10:00:01Z","payload":)"
                    R"({"type":"function_call_output","call_id":)" +
                    id + R"(,"output":)" +
                    quoted(calls[i].second + "\nProcess exited with code 1") + "}}");
  }
  for (const std::string& line : lines) {
    auto record = decode_record(line);
    EXPECT_TRUE(record) << line;
    if (record) unit.records.push_back(std::move(*record));
  }
  return unit;
}

std::string all_facts_json(const ParsedFacts& facts) {
  std::string out;
  for (const auto& f : facts.messages) out += fact_json(f);
  for (const auto& f : facts.tool_events) out += fact_json(f);
  for (const auto& f : facts.file_events) out += fact_json(f);
  for (const auto& f : facts.capability_snapshots) out += fact_json(f);
  for (const auto& f : facts.pull_request_links) out += fact_json(f);
  return out;
}

struct Shape {
  std::string name;
  std::string command;  // the credential in its context
  std::string value;    // what the tool then echoes bare
};

// The credentials that redaction knows only by what stands around them.
std::vector<Shape> context_only_shapes() {
  Bodies b;
  std::vector<Shape> out;
  const auto shape = [&](std::string name, std::string before, std::string value,
                         std::string after = "") {
    out.push_back({std::move(name), before + value + after, value});
  };
  shape("AWS secret key", std::string("AWS_SECRET_") + "ACCESS_KEY=", b.make(40, kBase64),
        " aws s3 ls");
  shape("AWS session token", std::string("export AWS_SESSION") + "_TOKEN=", b.make(300, kBase64));
  shape("basic authorization", "curl -H \"Authorization: Basic ",
        b.make(24, kBase64) + "==", "\" https://api.example.test/v1");
  shape("x-api-key header", "curl -H 'x-api-key: ", b.make(32, kAlnum), "' https://x.test");
  shape("curl -u", "curl -u deploy:", b.make(16, kAlnum), " https://x.test/upload");
  shape("PGPASSWORD", "PGPASSWORD=", b.make(16, kAlnum), " psql -h db.test shop");
  shape("DB_PASSWORD", "DB_PASSWORD=", b.make(16, kAlnum), " ./migrate");
  shape("mysql -p", "mysql -h db.test -u root -p", b.make(16, kAlnum), " shop");
  shape("json client_secret", "curl -d '{\"client_secret\": \"", b.make(24, kAlnum),
        "\"}' https://x.test/token");
  shape("collector secret header", "curl -H 'X-Wendlow-Collector-Secret: ", b.make(32, kUrlSafe),
        "' https://ingest.test");
  shape("collector secret assignment", "WENDLOW_COLLECTOR_SECRET=", b.make(32, kUrlSafe),
        " wendlow-sync --once");
  shape("storage account key",
        "az storage blob list --connection-string 'DefaultEndpointsProtocol=https;"
        "AccountName=acct;" +
            std::string("Account") + "Key=",
        b.make(86, kBase64) + "==", ";EndpointSuffix=core.windows.test'");
  shape("bearer header", "curl -H 'Authorization: Bearer ", b.make(32, kUrlSafe),
        "' https://x.test");
  shape("URL password", "git clone https://bot:", b.make(16, kAlnum), "@git.test/repo.git");
  return out;
}

TEST(ParseRecordsWithSecrets, AnEchoedContextOnlyCredentialLeavesInNoFact) {
  for (const Shape& s : context_only_shapes()) {
    const std::string echo = "error: rejected credential " + s.value;
    // The credential in its context, the tool's echo of it, then a later command and error that
    // carry it bare.
    const std::vector<std::pair<std::string, std::string>> calls = {
        {s.command, echo},
        {"printf %s " + s.value + " | wc -c", "stdin: " + s.value},
    };
    const std::int64_t command_count = redact_text(s.command).count;
    ASSERT_GE(command_count, 1) << s.name;
    for (const SourceKind kind : {SourceKind::Claude, SourceKind::Codex}) {
      const SyncUnit unit = kind == SourceKind::Claude ? claude_unit(calls) : codex_unit(calls);
      const std::string label = s.name + (kind == SourceKind::Claude ? " (claude)" : " (codex)");
      const ParsedFacts facts = parse_records(kind, unit.records, unit);
      ASSERT_EQ(facts.tool_events.size(), 2u) << label;
      EXPECT_EQ(all_facts_json(facts).find(s.value), std::string::npos) << label;
      const ToolEventFact& first = facts.tool_events[0];
      EXPECT_NE(first.error_excerpt.find("error: rejected credential [REDACTED]"),
                std::string::npos)
          << label << ": " << first.error_excerpt;
      EXPECT_EQ(first.dropped_sensitive, command_count + 1) << label;
      const ToolEventFact& second = facts.tool_events[1];
      EXPECT_EQ(second.command_excerpt, "printf %s [REDACTED] | wc -c") << label;
      EXPECT_EQ(second.dropped_sensitive, 2) << label;  // once in the command, once in the error
    }
  }
}

TEST(ParseRecordsWithSecrets, AnEchoBeforeTheCredentialGoesToo) {
  Bodies b;
  const std::string value = b.make(16, kAlnum);
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"./check-login", "login failed for " + value},
      {"ls", "no such file"},
      {"PGPASSWORD=" + value + " psql -h db.test shop", "psql: authentication failed"},
  };
  for (const SourceKind kind : {SourceKind::Claude, SourceKind::Codex}) {
    const SyncUnit unit = kind == SourceKind::Claude ? claude_unit(calls) : codex_unit(calls);
    const ParsedFacts facts = parse_records(kind, unit.records, unit);
    ASSERT_EQ(facts.tool_events.size(), 3u);
    EXPECT_EQ(all_facts_json(facts).find(value), std::string::npos);
    EXPECT_NE(facts.tool_events[0].error_excerpt.find("login failed for [REDACTED]"),
              std::string::npos);
    EXPECT_EQ(facts.tool_events[0].dropped_sensitive, 1);
    EXPECT_EQ(facts.tool_events[1].dropped_sensitive, 0);
    EXPECT_EQ(facts.tool_events[2].dropped_sensitive, 1);
  }
}

TEST(ParseRecordsWithSecrets, UnitsDoNotShareWhatTheyLearn) {
  Bodies b;
  const std::string value = b.make(16, kAlnum);
  const SyncUnit teaches = claude_unit({{"DB_PASSWORD=" + value + " ./migrate", "failed"}});
  const SyncUnit other = claude_unit({{"echo " + value, "bad " + value}});
  parse_records(SourceKind::Claude, teaches.records, teaches);
  const ParsedFacts facts = parse_records(SourceKind::Claude, other.records, other);
  ASSERT_EQ(facts.tool_events.size(), 1u);
  EXPECT_EQ(facts.tool_events[0].command_excerpt, "echo " + value);
  EXPECT_EQ(facts.tool_events[0].dropped_sensitive, 0);
}

}  // namespace
}  // namespace wendlow::parser
