#include "wendlow/sync/fact_filter.hpp"

#include <algorithm>

#include "wendlow/parser/sha256.hpp"
#include "wendlow/platform/side_by_side.hpp"

namespace wendlow::sync {

namespace {

std::string turn_part(std::string_view prefix, std::int64_t n) {
  return std::string(prefix) + std::to_string(n);
}

// A long list's facts are written and hashed in pieces of this many on a few threads: alone, the
// largest transcript's thousands of facts would keep one core busy while the cycle waits for them.
constexpr std::size_t kDigestPiece = 2048;
constexpr std::size_t kDigestThreads = 4;

template <typename Fact>
void digest_list(parser::SourceKind source, std::string_view category,
                 const std::vector<Fact>& list, std::vector<FactDigest>& out,
                 std::vector<std::string>* texts = nullptr) {
  const std::size_t first = out.size();
  const std::size_t first_text = texts ? texts->size() : 0;
  out.resize(first + list.size());
  if (texts) texts->resize(first_text + list.size());
  auto digest_piece = [&](std::size_t piece) {
    std::string scratch;
    parser::Sha256 sha;
    const std::size_t end = std::min(list.size(), (piece + 1) * kDigestPiece);
    for (std::size_t i = piece * kDigestPiece; i < end; ++i) {
      const Fact& fact = list[i];
      FactDigest& d = out[first + i];
      std::string json = parser::fact_json(fact, scratch);
      d.update.fact_identity = identity_of(source, fact);
      d.update.content_hash = content_hash(json, sha);
      d.update.category = std::string(category);
      d.json_len = static_cast<std::int64_t>(json.size());
      if (texts) (*texts)[first_text + i] = std::move(json);
    }
  };
  const std::size_t pieces = (list.size() + kDigestPiece - 1) / kDigestPiece;
  if (pieces <= 1) {
    if (pieces == 1) digest_piece(0);
    return;
  }
  platform::run_side_by_side(pieces, kDigestThreads, digest_piece);
}

template <typename Fact>
void take_list(std::vector<Fact>& from, const std::vector<bool>& mask, std::vector<Fact>& into) {
  std::size_t n = 0;
  for (bool keep : mask) n += keep;
  if (n == from.size() && mask.size() == from.size() && into.empty()) {
    into = std::move(from);  // every fact kept, as in a first backfill: nothing to move one by one
    from.clear();
    return;
  }
  into.reserve(n);
  for (std::size_t i = 0; i < from.size() && i < mask.size(); ++i) {
    if (mask[i]) into.push_back(std::move(from[i]));
  }
  from.clear();
}

}  // namespace

std::string fact_identity(const std::vector<std::string_view>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '|';
    out += std::to_string(parts[i].size());
    out += ':';
    out += parts[i];
  }
  return out;
}

std::string identity_of(parser::SourceKind source, const parser::MessageFact& f) {
  const std::string third =
      f.vendor_message_id ? *f.vendor_message_id : turn_part("turn:", f.turn_index);
  return fact_identity({parser::to_text(source), f.vendor_session_id, third});
}

std::string identity_of(parser::SourceKind source, const parser::ToolEventFact& f) {
  const std::string third = f.tool_use_id ? *f.tool_use_id
                                          : "block:" + f.vendor_message_id.value_or("") + ":" +
                                                std::to_string(f.source_block_index);
  return fact_identity({parser::to_text(source), f.vendor_session_id, third});
}

std::string identity_of(parser::SourceKind source, const parser::FileEventFact& f) {
  const std::string block = std::to_string(f.source_block_index);
  return fact_identity({parser::to_text(source), f.vendor_session_id,
                        f.vendor_message_id ? std::string_view(*f.vendor_message_id) : "",
                        f.normalized_repo_path, parser::to_text(f.operation), block});
}

std::string identity_of(parser::SourceKind source, const parser::CapabilitySnapshotFact& f) {
  const std::string third =
      f.source_snapshot_id ? *f.source_snapshot_id : turn_part("turn:", f.stable_turn_index);
  return fact_identity({parser::to_text(source), f.vendor_session_id, third});
}

std::string identity_of(parser::SourceKind source, const parser::PullRequestLinkFact& f) {
  const std::string third =
      f.source_event_id ? *f.source_event_id : turn_part("turn:", f.stable_turn_index);
  return fact_identity({parser::to_text(source), f.vendor_session_id, third, f.url});
}

std::string content_hash(std::string_view fact_json_bytes) {
  parser::Sha256 sha;
  return content_hash(fact_json_bytes, sha);
}

std::string content_hash(std::string_view fact_json_bytes, parser::Sha256& sha) {
  return "sha256:" + sha.hex(fact_json_bytes);
}

std::vector<FactDigest> digest_facts(parser::SourceKind source, const parser::ParsedFacts& facts) {
  std::vector<FactDigest> out;
  out.reserve(facts.size());
  digest_list(source, "messages", facts.messages, out);
  digest_list(source, "tool_events", facts.tool_events, out);
  digest_list(source, "file_events", facts.file_events, out);
  digest_list(source, "capability_snapshots", facts.capability_snapshots, out);
  digest_list(source, "pull_request_links", facts.pull_request_links, out);
  return out;
}

DigestedFacts digest_into_texts(parser::SourceKind source, parser::ParsedFacts&& facts) {
  DigestedFacts out;
  out.digests.reserve(facts.size());
  auto& lists = out.texts.lists;
  digest_list(source, "messages", facts.messages, out.digests, &lists[0]);
  facts.messages = {};
  digest_list(source, "tool_events", facts.tool_events, out.digests, &lists[1]);
  facts.tool_events = {};
  digest_list(source, "file_events", facts.file_events, out.digests, &lists[2]);
  facts.file_events = {};
  digest_list(source, "capability_snapshots", facts.capability_snapshots, out.digests, &lists[3]);
  facts.capability_snapshots = {};
  digest_list(source, "pull_request_links", facts.pull_request_links, out.digests, &lists[4]);
  facts.pull_request_links = {};
  return out;
}

namespace {

// The selection over lists of these sizes, whose digests come list after list.
struct ListSizes {
  std::size_t sizes[5];
};

ListSizes list_sizes(const parser::ParsedFacts& facts) {
  return {{facts.messages.size(), facts.tool_events.size(), facts.file_events.size(),
           facts.capability_snapshots.size(), facts.pull_request_links.size()}};
}

ListSizes list_sizes(const parser::FactTexts& texts) {
  const auto& l = texts.lists;
  return {{l[0].size(), l[1].size(), l[2].size(), l[3].size(), l[4].size()}};
}

StoreResult<FactSelection> select_by_sizes(CursorStore& store, parser::SourceKind source,
                                           const std::size_t (&sizes)[5],
                                           const std::vector<FactDigest>& digests,
                                           bool with_updates) {
  FactSelection sel;
  std::vector<bool>* masks[] = {&sel.messages, &sel.tool_events, &sel.file_events,
                                &sel.capability_snapshots, &sel.pull_request_links};
  // The facts object of the kept facts: the empty object's 99 bytes, each kept fact's JSON, and a
  // comma between neighbours in one list.
  std::int64_t len = parser::facts_json_len(parser::ParsedFacts{});
  std::size_t at = 0;
  for (std::size_t list = 0; list < 5; ++list) {
    masks[list]->assign(sizes[list], false);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < sizes[list]; ++i, ++at) {
      const FactDigest& d = digests[at];
      auto sent = store.sent_fact_hash(source, d.update);
      if (!sent) return std::move(sent).error();
      if (*sent) continue;
      (*masks[list])[i] = true;
      len += d.json_len + (kept > 0 ? 1 : 0);
      ++kept;
      if (with_updates) sel.updates.push_back(d.update);
    }
  }
  sel.json_len = len;
  return sel;
}

}  // namespace

StoreResult<FactSelection> select_new_facts(CursorStore& store, parser::SourceKind source,
                                            const parser::ParsedFacts& facts,
                                            const std::vector<FactDigest>& digests) {
  return select_by_sizes(store, source, list_sizes(facts).sizes, digests, true);
}

StoreResult<FactSelection> select_new_facts(CursorStore& store, parser::SourceKind source,
                                            const parser::FactTexts& texts,
                                            const std::vector<FactDigest>& digests) {
  return select_by_sizes(store, source, list_sizes(texts).sizes, digests, true);
}

StoreResult<FactSelection> measure_new_facts(CursorStore& store, parser::SourceKind source,
                                             const parser::ParsedFacts& facts,
                                             const std::vector<FactDigest>& digests) {
  return select_by_sizes(store, source, list_sizes(facts).sizes, digests, false);
}

StoreResult<FactSelection> measure_new_facts(CursorStore& store, parser::SourceKind source,
                                             const parser::FactTexts& texts,
                                             const std::vector<FactDigest>& digests) {
  return select_by_sizes(store, source, list_sizes(texts).sizes, digests, false);
}

void take_updates(std::vector<FactDigest>& digests, FactSelection& selection) {
  selection.updates.clear();
  std::size_t kept = 0;
  for (const auto* mask : selection.masks()) kept += std::count(mask->begin(), mask->end(), true);
  selection.updates.reserve(std::min(kept, digests.size()));
  std::size_t at = 0;
  for (const auto* mask : selection.masks()) {
    for (const bool keep : *mask) {
      if (keep && at < digests.size()) selection.updates.push_back(std::move(digests[at].update));
      ++at;
    }
  }
}

StoreResult<FactSelection> select_new_facts(CursorStore& store, parser::SourceKind source,
                                            const parser::ParsedFacts& facts) {
  return select_new_facts(store, source, facts, digest_facts(source, facts));
}

parser::ParsedFacts take_selected(parser::ParsedFacts&& facts, const FactSelection& sel) {
  parser::ParsedFacts kept;
  take_list(facts.messages, sel.messages, kept.messages);
  take_list(facts.tool_events, sel.tool_events, kept.tool_events);
  take_list(facts.file_events, sel.file_events, kept.file_events);
  take_list(facts.capability_snapshots, sel.capability_snapshots, kept.capability_snapshots);
  take_list(facts.pull_request_links, sel.pull_request_links, kept.pull_request_links);
  return kept;
}

parser::FactTexts take_selected(parser::FactTexts&& texts, const FactSelection& sel) {
  parser::FactTexts kept;
  const auto masks = sel.masks();
  for (std::size_t i = 0; i < kept.lists.size(); ++i) {
    take_list(texts.lists[i], *masks[i], kept.lists[i]);
  }
  return kept;
}

StoreResult<FilteredFacts> filter_new_facts(CursorStore& store, parser::SourceKind source,
                                            parser::ParsedFacts facts) {
  if (facts.empty()) return FilteredFacts{};
  auto sel = select_new_facts(store, source, facts);
  if (!sel) return std::move(sel).error();
  FilteredFacts out;
  out.kept = take_selected(std::move(facts), *sel);
  out.updates = std::move(sel->updates);
  return out;
}

}  // namespace wendlow::sync
