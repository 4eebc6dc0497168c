#include "wendlow/sync/batch_assembly.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "wendlow/sync/fact_filter.hpp"

namespace wendlow::sync {
namespace {

namespace fs = std::filesystem;
using parser::SourceKind;

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("wendlow-batch-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto s = open_cursor_store(dir_ / "cursors.sqlite3", "org-1");
    ASSERT_TRUE(s) << s.error().display();
    store_.emplace(std::move(s).value());
  }
  void TearDown() override {
    store_.reset();
    fs::remove_all(dir_);
  }
  CursorStore& store() { return *store_; }

  fs::path dir_;
  std::optional<CursorStore> store_;
};

parser::MessageFact message(std::string session, std::optional<std::string> id, std::int64_t turn) {
  parser::MessageFact m;
  m.vendor_session_id = std::move(session);
  m.vendor_message_id = std::move(id);
  m.turn_index = turn;
  return m;
}

ParsedUnit unit_with(std::string path, std::size_t messages, std::size_t model_bytes = 0) {
  ParsedUnit u;
  parser::FileCursor c;
  c.file_path = path;
  c.byte_offset = 10;
  u.cursor = c;
  for (std::size_t i = 0; i < messages; ++i) {
    auto m = message(path, path + "-" + std::to_string(i), static_cast<std::int64_t>(i));
    m.model = std::string(model_bytes, 'x');
    u.facts.messages.push_back(m);
  }
  return u;
}

TEST(FactIdentity, PartsAreLengthPrefixed) {
  using parser::FileOperation;
  EXPECT_EQ(identity_of(SourceKind::Claude, message("s-1", "m-42", 0)), "6:claude|3:s-1|4:m-42");
  EXPECT_EQ(identity_of(SourceKind::Codex, message("s", std::nullopt, 7)), "5:codex|1:s|6:turn:7");
  EXPECT_EQ(identity_of(SourceKind::Codex, message("s", "", 7)), "5:codex|1:s|0:");
  EXPECT_EQ(fact_identity({"a|b"}), "3:a|b");

  parser::ToolEventFact t;
  t.vendor_session_id = "s";
  t.source_block_index = 2;
  EXPECT_EQ(identity_of(SourceKind::Claude, t), "6:claude|1:s|8:block::2");
  t.vendor_message_id = "m";
  EXPECT_EQ(identity_of(SourceKind::Claude, t), "6:claude|1:s|9:block:m:2");
  t.tool_use_id = "tu";
  EXPECT_EQ(identity_of(SourceKind::Claude, t), "6:claude|1:s|2:tu");

  parser::FileEventFact f;
  f.vendor_session_id = "s";
  f.normalized_repo_path = "src/a.rs";
  f.operation = FileOperation::Edit;
  f.source_block_index = -3;
  EXPECT_EQ(identity_of(SourceKind::Cursor, f), "6:cursor|1:s|0:|8:src/a.rs|4:edit|2:-3");

  parser::CapabilitySnapshotFact c;
  c.vendor_session_id = "s";
  c.stable_turn_index = 1;
  EXPECT_EQ(identity_of(SourceKind::Codex, c), "5:codex|1:s|6:turn:1");

  parser::PullRequestLinkFact l;
  l.vendor_session_id = "s";
  l.source_event_id = "e";
  l.url = "https://h/o/r/pull/1";
  EXPECT_EQ(identity_of(SourceKind::Claude, l), "6:claude|1:s|1:e|20:https://h/o/r/pull/1");
}

// Lists long enough to be digested in pieces on several threads give every fact's digest and text
// in list order, as one fact at a time would.
TEST(DigestIntoTexts, LongListsKeepTheirOrder) {
  for (const std::size_t n :
       {std::size_t{1}, std::size_t{2048}, std::size_t{2049}, std::size_t{9000}}) {
    ParsedUnit u = unit_with("/t/long.jsonl", n);
    parser::ToolEventFact tool;
    tool.vendor_session_id = "s";
    u.facts.tool_events.push_back(tool);
    const parser::ParsedFacts copy = u.facts;
    DigestedFacts digested = digest_into_texts(SourceKind::Claude, std::move(u.facts));
    ASSERT_EQ(digested.digests.size(), n + 1);
    ASSERT_EQ(digested.texts.lists[0].size(), n);
    ASSERT_EQ(digested.texts.lists[1].size(), 1u);
    for (std::size_t i = 0; i < n; ++i) {
      const std::string json = parser::fact_json(copy.messages[i]);
      ASSERT_EQ(digested.texts.lists[0][i], json) << i << " of " << n;
      const FactDigest& d = digested.digests[i];
      ASSERT_EQ(d.update.fact_identity, identity_of(SourceKind::Claude, copy.messages[i]));
      ASSERT_EQ(d.update.content_hash, content_hash(json));
      ASSERT_EQ(d.update.category, "messages");
      ASSERT_EQ(d.json_len, static_cast<std::int64_t>(json.size()));
    }
    EXPECT_EQ(digested.digests[n].update.category, "tool_events");
    EXPECT_EQ(digested.texts.lists[1][0], parser::fact_json(copy.tool_events[0]));
  }
}

TEST_F(StoreFixture, FilterDropsOnlyFactsAcceptedWithTheSameHash) {
  parser::ParsedFacts facts;
  facts.messages = {message("s", "a", 0), message("s", "b", 1)};
  auto first = filter_new_facts(store(), SourceKind::Claude, facts);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->kept.messages.size(), 2u);
  ASSERT_EQ(first->updates.size(), 2u);
  EXPECT_EQ(first->updates[0].category, "messages");
  EXPECT_EQ(first->updates[0].content_hash.size(), 71u);
  EXPECT_EQ(first->updates[0].content_hash, content_hash(parser::fact_json(facts.messages[0])));

  // Only "a" was accepted; "b" changed its model since.
  ASSERT_TRUE(store().upsert_fact_cursors(SourceKind::Claude, {first->updates[0]}));
  facts.messages[1].model = "changed";
  auto second = filter_new_facts(store(), SourceKind::Claude, facts);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->kept.messages.size(), 1u);
  EXPECT_EQ(second->kept.messages[0].vendor_message_id, "b");

  // Another source never sees claude's cursors.
  auto codex = filter_new_facts(store(), SourceKind::Codex, facts);
  ASSERT_TRUE(codex);
  EXPECT_EQ(codex->kept.messages.size(), 2u);

  // Two facts with one identity in one call are both kept.
  parser::ParsedFacts twins;
  twins.messages = {message("s", "z", 0), message("s", "z", 1)};
  auto both = filter_new_facts(store(), SourceKind::Claude, twins);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->updates.size(), 2u);
  EXPECT_EQ(both->updates[0].fact_identity, both->updates[1].fact_identity);

  auto empty = filter_new_facts(store(), SourceKind::Claude, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->kept.empty());
}

TEST_F(StoreFixture, SelectionMeasuresExactlyTheKeptFacts) {
  parser::ParsedFacts facts;
  facts.messages = {message("s", "a", 0), message("s", "b", 1)};
  facts.tool_events.resize(2);
  facts.tool_events[1].tool_use_id = "t";
  facts.file_events.resize(1);
  auto sel = select_new_facts(store(), SourceKind::Claude, facts);
  ASSERT_TRUE(sel);
  ASSERT_TRUE(store().upsert_fact_cursors(SourceKind::Claude, {sel->updates[1]}));
  auto again = select_new_facts(store(), SourceKind::Claude, facts);
  ASSERT_TRUE(again);
  const auto kept = take_selected(parser::ParsedFacts(facts), *again);
  EXPECT_EQ(kept.messages.size(), 1u);
  EXPECT_EQ(again->json_len, parser::facts_json_len(kept));
  EXPECT_EQ(sel->json_len, parser::facts_json_len(facts));
}

TEST_F(StoreFixture, UnitLimitSplitsTwentyFiveUnits) {
  std::vector<ParsedUnit> units;
  for (int i = 0; i < 25; ++i) units.push_back(unit_with("f" + std::to_string(i), 1));
  BatchHeaderTemplate header;
  header.source = SourceKind::Codex;
  BatchIdGenerator ids("desktop", 41);
  BatchAssembler assembler(header, units, ids);
  std::vector<std::size_t> sizes;
  std::vector<std::string> batch_ids;
  while (true) {
    auto b = assembler.next_batch(store());
    ASSERT_TRUE(b);
    if (!b->has_value()) break;
    sizes.push_back((*b)->unit_cursors.size());
    batch_ids.push_back((*b)->collector_batch_id);
    EXPECT_EQ((*b)->facts.messages.size(), (*b)->unit_cursors.size());
    EXPECT_EQ((*b)->source, SourceKind::Codex);
    EXPECT_EQ((*b)->desktop_version, "0.1.0");
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{10, 10, 5}));
  EXPECT_EQ(batch_ids, (std::vector<std::string>{"desktop-42", "desktop-43", "desktop-44"}));
  auto after = assembler.next_batch(store());
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->has_value());
  EXPECT_EQ(ids.next_batch_id(), "desktop-45");  // no id was drawn for the empty answers
}

TEST_F(StoreFixture, ByteLimitIsInclusive) {
  // Measure one unit, then give the assembler a limit of exactly two of them.
  std::vector<ParsedUnit> probe{unit_with("a", 1, 100)};
  const auto n = static_cast<std::uint64_t>(parser::facts_json_len(probe[0].facts));
  for (std::uint64_t limit : {2 * n, 2 * n - 1}) {
    std::vector<ParsedUnit> units{unit_with("a", 1, 100), unit_with("b", 1, 100)};
    units[1].facts.messages[0].vendor_session_id = "a";  // same size as the first
    units[1].facts.messages[0].vendor_message_id = "a-1";
    BatchHeaderTemplate header;
    BatchIdGenerator ids("desktop", 0);
    BatchAssembler assembler(header, units, ids, 10, limit);
    auto b = assembler.next_batch(store());
    ASSERT_TRUE(b && b->has_value());
    EXPECT_EQ((*b)->unit_cursors.size(), limit == 2 * n ? 2u : 1u) << limit;
    // A unit left for the next batch is measured again there and still carries its fact cursor.
    std::vector<api::FactCursorUpdate> cursors = (*b)->fact_cursors;
    while (true) {
      auto more = assembler.next_batch(store());
      ASSERT_TRUE(more);
      if (!more->has_value()) break;
      cursors.insert(cursors.end(), (*more)->fact_cursors.begin(), (*more)->fact_cursors.end());
    }
    ASSERT_EQ(cursors.size(), 2u) << limit;
    EXPECT_NE(cursors[0].fact_identity, cursors[1].fact_identity);
    EXPECT_FALSE(cursors[1].content_hash.empty());
    EXPECT_EQ(cursors[1].category, "messages");
  }
}

TEST_F(StoreFixture, OversizedUnitTravelsAloneAndFilteredUnitsStillCarryCursors) {
  std::vector<ParsedUnit> units{unit_with("big", 1, 300000), unit_with("small", 1)};
  BatchHeaderTemplate header;
  BatchIdGenerator ids("desktop", 0);
  BatchAssembler assembler(header, units, ids);
  auto first = assembler.next_batch(store());
  ASSERT_TRUE(first && first->has_value());
  EXPECT_EQ((*first)->unit_cursors.size(), 1u);
  ASSERT_TRUE(store().upsert_fact_cursors(SourceKind::Claude, (*first)->fact_cursors));

  // Ten units whose facts were all accepted before: one batch of ten cursors and no facts.
  std::vector<ParsedUnit> seen;
  for (int i = 0; i < 10; ++i) seen.push_back(unit_with("big", 1, 300000));
  BatchAssembler again(header, seen, ids);
  auto b = again.next_batch(store());
  ASSERT_TRUE(b && b->has_value());
  EXPECT_EQ((*b)->unit_cursors.size(), 10u);
  EXPECT_TRUE((*b)->facts.empty());
  EXPECT_TRUE((*b)->fact_cursors.empty());
}

TEST_F(StoreFixture, EmptyUnitListAnswersNone) {
  std::vector<ParsedUnit> units;
  BatchHeaderTemplate header;
  BatchIdGenerator ids("desktop", 0);
  BatchAssembler assembler(header, units, ids);
  auto b = assembler.next_batch(store());
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->has_value());
}

}  // namespace
}  // namespace wendlow::sync
