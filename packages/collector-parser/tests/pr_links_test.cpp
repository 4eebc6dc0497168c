#include "wendlow/parser/pr_links.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "wendlow/parser/emitters.hpp"
#include "wendlow/parser/json.hpp"

namespace wendlow::parser {
namespace {

std::vector<ReviewLink> links_of(std::string_view text) {
  std::vector<ReviewLink> out;
  ReviewLinkSequence links = pr_link_from_captures(text);
  while (auto link = links.next()) out.push_back(std::move(*link));
  return out;
}

std::vector<Record> records(std::initializer_list<std::string_view> lines) {
  std::vector<Record> out;
  for (auto line : lines) {
    auto value = decode_record(line);
    EXPECT_TRUE(value.has_value()) << line;
    out.push_back(value.value_or(Record()));
  }
  return out;
}

SyncUnit unit_started_at(std::optional<std::int64_t> started_at) {
  SyncUnit unit;
  unit.vendor_session_id = "session-1";
  unit.vendor_started_at = started_at;
  return unit;
}

TEST(ReviewLinks, AcceptanceAndCanonicalUrl) {
  struct Case {
    std::string text;
    std::vector<ReviewLink> expected;
  };
  const std::vector<Case> cases = {
      {"see https://GitHub.com/Org/Repo/pull/42.",
       {{"github.com", "org", "repo", "https://github.com/org/repo/pull/42", 42}}},
      {"https://github.example.com/Org/Repo/pull/3",
       {{"github.example.com", "Org", "Repo", "https://github.example.com/Org/Repo/pull/3", 3}}},
      {"gitlab.com/g/sub/proj/-/merge_requests/7",
       {{"gitlab.com", "g/sub", "proj", "https://gitlab.com/g/sub/proj/-/merge_requests/7", 7}}},
      {"https://bitbucket.org/Team/Repo/pull-requests/5",
       {{"bitbucket.org", "Team", "Repo", "https://bitbucket.org/Team/Repo/pull-requests/5", 5}}},
      {"http://git.example.org/o/r/PULLS/5",
       {{"git.example.org", "o", "r", "https://git.example.org/o/r/pulls/5", 5}}},
      {"gitlab.com/g/proj/-/MERGE_REQUESTS/8 or gitlab.com/g/proj/-/merge_reque\xC5\xBFts/9",
       {{"gitlab.com", "g", "proj", "https://gitlab.com/g/proj/-/merge_requests/8", 8},
        {"gitlab.com", "g", "proj", "https://gitlab.com/g/proj/-/merge_requests/9", 9}}},
      {"github.com/o/r/pull/007", {{"github.com", "o", "r", "https://github.com/o/r/pull/7", 7}}},
      {"(github.com/o/r/pull/12/files)",
       {{"github.com", "o", "r", "https://github.com/o/r/pull/12", 12}}},
      {"github.com/o/r/pull/9223372036854775807",
       {{"github.com", "o", "r", "https://github.com/o/r/pull/9223372036854775807",
         9223372036854775807}}},
      {"github.com/a/b/pull/1 and gitlab.com/c/d/-/merge_requests/2",
       {{"github.com", "a", "b", "https://github.com/a/b/pull/1", 1},
        {"gitlab.com", "c", "d", "https://gitlab.com/c/d/-/merge_requests/2", 2}}},
      // Rejected matches.
      {"https://www.github.com/Org/Repo/pull/42", {}},   // sub-domain of a known host
      {"https://github.com.example.io/o/r/pull/1", {}},  // known host followed by a dot
      {"https://api.gitlab.com/o/r/-/merge_requests/1", {}},
      {"https://example.com/o/r/pull/1", {}},            // "pull/" on another host
      {"github.com/o/r/pull/18446744073709551616", {}},  // beyond int64
      {"github.com/o/r/pull/12abc", {}},
      {"github.com/o/r/pull/12_", {}},
      {"github.com/o/r/pull/\xD9\xA3", {}},  // a non-ASCII digit
      {"_github.com/o/r/pull/1", {}},
      {".github.com/o/r/pull/1", {}},
      {"-github.com/o/r/pull/1", {}},
      {"https://localhost/o/r/pulls/1", {}},    // host without a dot
      {"https://github.com/owner/pull/1", {}},  // one path segment
      {"no link here", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(links_of(c.text), c.expected) << c.text;
}

// The quick check finds either word after any slash, in any case, wherever it falls in the text,
// and nothing that merely looks like one.
TEST(MayHoldReviewUrl, EitherWordAfterASlashAnywhere) {
  struct Case {
    std::string_view word;
    bool holds;
  };
  const Case cases[] = {
      {"/pull", true},          {"/PuLL", true},
      {"/-/merge_reque", true}, {"/-/MERGE_REQUEsts", true},
      {"/pul", false},          {"/-/merge_requ", false},
      {"pull", false},          {"/ pull", false},
      {"\\pull", false},        {"/\rpull", false},
      {"/p\xc3\xbcll", false},  {"//pull", true},
  };
  for (const auto& c : cases) {
    for (std::size_t before = 0; before < 20; ++before) {
      for (const std::string_view after : {"", "x", "/-", "0123456789abcdef"}) {
        const std::string text =
            std::string(before, 'a') + std::string(c.word) + std::string(after);
        EXPECT_EQ(may_hold_review_url(text), c.holds) << text;
      }
    }
  }
  EXPECT_FALSE(may_hold_review_url(""));
  EXPECT_FALSE(may_hold_review_url("/"));
}

TEST(ReviewLinks, RecordTextsTakesTextMembersOfObjects) {
  const auto value = decode_record(R"([{"type":"text","text":"a"},{"text":5},"x",{"type":"image"},)"
                                   R"({"type":"other","text":"b"}])");
  ASSERT_TRUE(value && value->is_array());
  const std::vector<std::string_view> expected = {"a", "b"};
  EXPECT_EQ(record_texts(value->as_array()), expected);
}

TEST(ScanPrLinks, DeduplicatesPerSourceEventId) {
  const SyncUnit unit = unit_started_at(std::nullopt);
  LinkScanState state;
  const std::string link = "https://github.com/o/r/pull/1";
  scan_pr_links(state, link + " again " + link, "e1", 10, LinkEvidence::AssistantText, unit);
  scan_pr_links(state, link, "e2", 20, LinkEvidence::ToolOutput, unit);
  scan_pr_links(state, link, std::nullopt, 30, LinkEvidence::TranscriptRecord, unit);
  scan_pr_links(state, link, std::nullopt, 40, LinkEvidence::TranscriptRecord, unit);
  scan_pr_links(state, link, "e1", 50, LinkEvidence::TranscriptRecord, unit);
  ASSERT_EQ(state.links.size(), 3u);
  EXPECT_EQ(state.next_link_index, 3u);
  const std::vector<std::optional<std::string>> ids = {"e1", "e2", std::nullopt};
  const std::vector<std::int64_t> times = {10, 20, 30};
  for (std::size_t i = 0; i < 3; ++i) {
    const PullRequestLinkFact& f = state.links[i];
    EXPECT_EQ(f.source_event_id, ids[i]);
    EXPECT_EQ(f.stable_turn_index, static_cast<std::int64_t>(i));
    EXPECT_EQ(f.event_at, times[i]);
    EXPECT_EQ(f.vendor_session_id, "session-1");
    EXPECT_EQ(f.url, link);
    EXPECT_EQ(f.confidence, LinkConfidence::High);
    EXPECT_EQ(f.dropped_sensitive, 0);
  }
}

// The fields an emitter decides; host, owner, repo and number come from the scanner.
struct Expected {
  std::optional<std::string> source_event_id;
  std::int64_t event_at;
  std::int64_t number;
  LinkEvidence evidence;
};

void expect_links(const std::vector<PullRequestLinkFact>& facts,
                  const std::vector<Expected>& expected) {
  ASSERT_EQ(facts.size(), expected.size());
  for (std::size_t i = 0; i < facts.size(); ++i) {
    EXPECT_EQ(facts[i].source_event_id, expected[i].source_event_id) << i;
    EXPECT_EQ(facts[i].stable_turn_index, static_cast<std::int64_t>(i)) << i;
    EXPECT_EQ(facts[i].event_at, expected[i].event_at) << i;
    EXPECT_EQ(facts[i].number, expected[i].number) << i;
    EXPECT_EQ(facts[i].evidence, expected[i].evidence) << i;
    EXPECT_EQ(facts[i].vendor_session_id, "session-1") << i;
  }
}

constexpr std::int64_t kTime = 1704164645678;  // 2024-01-02T03:04:05.678Z

TEST(EmitClaudePrLinks, TextsByRecordAndBlockType) {
  const auto recs = records({
      R"({"type":"assistant","uuid":"a1","timestamp":"2024-01-02T03:04:05.678Z",
          "message":{"content":[
          {"type":"text","text":"opened github.com/o/r/pull/1 and github.com/o/r/pull/1"},
          {"type":"tool_use","input":{"text":"github.com/o/r/pull/99"}}]}})",
      R"({"type":"user","uuid":"u1","message":{"content":"see github.com/o/r/pull/2"}})",
      R"({"type":"user","uuid":"u2","timestamp":"bad","message":{"content":[
          {"type":"text","text":"github.com/o/r/pull/3"},
          {"type":"tool_result","content":"github.com/o/r/pull/4"},
          {"type":"tool_result","content":[{"type":"text","text":"github.com/o/r/pull/5"},
                                           {"type":"image"}]},
          {"type":"image","text":"github.com/o/r/pull/98"}]}})",
      R"({"type":"system","uuid":"s1","message":{"content":"github.com/o/r/pull/97"}})",
      R"({"type":"assistant","uuid":"a2","message":{"content":"github.com/o/r/pull/96"}})",
      R"({"type":"user","uuid":"u3","message":"github.com/o/r/pull/95"})",
      R"("github.com/o/r/pull/94")",
  });
  expect_links(emit_claude_pr_links(recs, unit_started_at(500)),
               {{"a1", kTime, 1, LinkEvidence::AssistantText},
                {"u1", 500, 2, LinkEvidence::TranscriptRecord},
                {"u2", 500, 3, LinkEvidence::TranscriptRecord},
                {"u2", 500, 4, LinkEvidence::ToolOutput},
                {"u2", 500, 5, LinkEvidence::ToolOutput}});
}

TEST(EmitClaudePrLinks, SameLinkInTwoRecords) {
  const auto with_ids = records({
      R"({"type":"user","uuid":"u1","message":{"content":"github.com/o/r/pull/1"}})",
      R"({"type":"user","uuid":"u2","message":{"content":"github.com/o/r/pull/1"}})",
  });
  expect_links(
      emit_claude_pr_links(with_ids, unit_started_at(std::nullopt)),
      {{"u1", 0, 1, LinkEvidence::TranscriptRecord}, {"u2", 0, 1, LinkEvidence::TranscriptRecord}});

  // Without "uuid" the links carry no source event id and count as the same.
  const auto without_ids = records({
      R"({"type":"user","message":{"content":"github.com/o/r/pull/1"}})",
      R"({"type":"user","uuid":7,"message":{"content":"github.com/o/r/pull/1"}})",
  });
  expect_links(emit_claude_pr_links(without_ids, unit_started_at(std::nullopt)),
               {{std::nullopt, 0, 1, LinkEvidence::TranscriptRecord}});
}

TEST(EmitCodexPrLinks, MessagesAndToolOutputs) {
  const auto recs = records({
      R"({"type":"response_item","timestamp":"2024-01-02T03:04:05.678Z","payload":{
          "type":"message","role":"assistant",
          "content":[{"type":"output_text","text":"github.com/o/r/pull/1"}]}})",
      R"({"type":"response_item","payload":{"type":"message","role":"user",
          "content":"gitlab.com/g/p/-/merge_requests/2"}})",
      R"({"type":"response_item","payload":{"type":"message","content":"github.com/o/r/pull/3"}})",
      R"({"type":"response_item","payload":{"type":"function_call_output",
          "output":"github.com/o/r/pull/4"}})",
      R"({"type":"response_item","payload":{"type":"function_call_output",
          "output":{"output":"github.com/o/r/pull/5"}}})",
      R"({"type":"response_item","payload":{"type":"message","role":"assistant",
          "content":"github.com/o/r/pull/1"}})",
      R"({"type":"response_item","payload":{"type":"function_call",
          "arguments":"github.com/o/r/pull/99"}})",
      R"({"type":"event_msg","payload":{"type":"message","content":"github.com/o/r/pull/98"}})",
      R"({"type":"response_item","payload":"github.com/o/r/pull/97"})",
  });
  expect_links(emit_codex_pr_links(recs, unit_started_at(500)),
               {{std::nullopt, kTime, 1, LinkEvidence::AssistantText},
                {std::nullopt, 500, 2, LinkEvidence::TranscriptRecord},
                {std::nullopt, 500, 3, LinkEvidence::TranscriptRecord},
                {std::nullopt, 500, 4, LinkEvidence::ToolOutput},
                {std::nullopt, 500, 5, LinkEvidence::ToolOutput}});
}

TEST(EmitCursorPrLinks, BubbleTextAndToolResult) {
  const auto recs = records({
      // Text and tool result hold the same link: one fact, from the text.
      R"({"type":2,"bubbleId":"b1","createdAt":1700000000123,"text":"github.com/o/r/pull/1",
          "toolFormerData":{"result":"github.com/o/r/pull/1"}})",
      R"({"type":1,"bubbleId":"b2","createdAt":"2024-01-02T03:04:05.678Z",
          "text":"github.com/o/r/pull/2"})",
      R"({"bubbleId":"b3","createdAt":1.5,"text":"",
          "toolFormerData":{"result":"github.com/o/r/pull/3"}})",
      R"({"type":2.0,"createdAt":"later","text":"github.com/o/r/pull/4"})",
      R"({"type":2,"bubbleId":"b5","toolFormerData":{"result":7},"text":5})",
      R"([1,2])",
  });
  expect_links(emit_cursor_pr_links(recs, unit_started_at(500)),
               {{"b1", 1700000000123, 1, LinkEvidence::AssistantText},
                {"b2", kTime, 2, LinkEvidence::TranscriptRecord},
                {"b3", 500, 3, LinkEvidence::ToolOutput},
                {std::nullopt, 500, 4, LinkEvidence::TranscriptRecord}});
}

TEST(EmitPrLinks, EveryUnitStartsAfresh) {
  const auto recs = records({
      R"({"type":"response_item","payload":{"type":"message","content":"github.com/o/r/pull/1"}})",
  });
  const SyncUnit unit = unit_started_at(std::nullopt);
  for (int round = 0; round < 2; ++round) {
    expect_links(emit_codex_pr_links(recs, unit),
                 {{std::nullopt, 0, 1, LinkEvidence::TranscriptRecord}});
  }
  EXPECT_TRUE(emit_claude_pr_links({}, unit).empty());
  EXPECT_TRUE(emit_cursor_pr_links({}, unit).empty());
}

}  // namespace
}  // namespace wendlow::parser
