#pragma once
// Fact identity and the filter that keeps an upload free of facts already accepted unchanged.
//
// Every fact gets a stable identity (length-prefixed parts joined by "|") and a content hash (the
// SHA-256 of its compact JSON). A fact whose identity is stored with that very hash is dropped; a
// kept fact yields the FactCursorUpdate to write once its batch is accepted.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "wendlow/api/batch.hpp"
#include "wendlow/parser/facts.hpp"
#include "wendlow/parser/sha256.hpp"
#include "wendlow/sync/cursor_store.hpp"

namespace wendlow::sync {

// Each part as "{byte length}:{part}", joined with "|".
std::string fact_identity(const std::vector<std::string_view>& parts);

std::string identity_of(parser::SourceKind source, const parser::MessageFact& f);
std::string identity_of(parser::SourceKind source, const parser::ToolEventFact& f);
std::string identity_of(parser::SourceKind source, const parser::FileEventFact& f);
std::string identity_of(parser::SourceKind source, const parser::CapabilitySnapshotFact& f);
std::string identity_of(parser::SourceKind source, const parser::PullRequestLinkFact& f);

// "sha256:" and the lower-case hex digest of `fact_json` bytes; with `sha`, through that context.
std::string content_hash(std::string_view fact_json_bytes);
std::string content_hash(std::string_view fact_json_bytes, parser::Sha256& sha);

struct FilteredFacts {
  parser::ParsedFacts kept;
  std::vector<api::FactCursorUpdate> updates;  // one per kept fact, category after category
};

StoreResult<FilteredFacts> filter_new_facts(CursorStore& store, parser::SourceKind source,
                                            parser::ParsedFacts facts);

// A fact's cursor update (identity, content hash, category) and the byte length of its JSON.
// Pure: computed once per fact, on any thread, before the store is consulted.
struct FactDigest {
  api::FactCursorUpdate update;
  std::int64_t json_len = 0;
};

// The digests of every fact, list after list in the order of ParsedFacts.
std::vector<FactDigest> digest_facts(parser::SourceKind source, const parser::ParsedFacts& facts);

// The digests of every fact, as digest_facts gives them, and the facts' JSON texts, which the
// digests are made from anyway: the facts themselves are let go.
struct DigestedFacts {
  std::vector<FactDigest> digests;
  parser::FactTexts texts;
};
DigestedFacts digest_into_texts(parser::SourceKind source, parser::ParsedFacts&& facts);

// Which facts of each list the filter keeps, with their updates and the byte length of the kept
// facts object; lets batch assembly measure a unit without giving its facts up.
struct FactSelection {
  std::vector<bool> messages, tool_events, file_events, capability_snapshots, pull_request_links;
  std::vector<api::FactCursorUpdate> updates;
  std::int64_t json_len = 0;

  // The five masks in the order of the lists of ParsedFacts (and of the digests).
  std::array<const std::vector<bool>*, 5> masks() const {
    return {&messages, &tool_events, &file_events, &capability_snapshots, &pull_request_links};
  }
};

// `digests` are those of digest_facts for the same facts.
StoreResult<FactSelection> select_new_facts(CursorStore& store, parser::SourceKind source,
                                            const parser::ParsedFacts& facts,
                                            const std::vector<FactDigest>& digests);
// The same for facts held as texts (digest_into_texts).
StoreResult<FactSelection> select_new_facts(CursorStore& store, parser::SourceKind source,
                                            const parser::FactTexts& texts,
                                            const std::vector<FactDigest>& digests);
StoreResult<FactSelection> select_new_facts(CursorStore& store, parser::SourceKind source,
                                            const parser::ParsedFacts& facts);

// The same without the updates, for batch assembly: a unit that does not fit is measured again
// for the next batch, and the unit that is placed has its updates moved out of its digests by
// take_updates instead of copied.
StoreResult<FactSelection> measure_new_facts(CursorStore& store, parser::SourceKind source,
                                             const parser::ParsedFacts& facts,
                                             const std::vector<FactDigest>& digests);
StoreResult<FactSelection> measure_new_facts(CursorStore& store, parser::SourceKind source,
                                             const parser::FactTexts& texts,
                                             const std::vector<FactDigest>& digests);
// Fills `selection`'s updates from the kept facts' digests, which give them up.
void take_updates(std::vector<FactDigest>& digests, FactSelection& selection);

// Moves the selected facts out of `facts`, in order.
parser::ParsedFacts take_selected(parser::ParsedFacts&& facts, const FactSelection& selection);
parser::FactTexts take_selected(parser::FactTexts&& texts, const FactSelection& selection);

}  // namespace wendlow::sync
