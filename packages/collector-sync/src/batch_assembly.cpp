#include "wendlow/sync/batch_assembly.hpp"

#include <utility>

#include "wendlow/parser/parse.hpp"
#include "wendlow/sync/fact_filter.hpp"

namespace wendlow::sync {

ParsedUnit parse_unit(parser::SourceKind source, parser::SyncUnit&& unit) {
  ParsedUnit parsed;
  parser::ParsedFacts facts = parser::parse_records(source, unit.records, unit);
  // Not needed again: their memory goes before the texts are written.
  unit.records = {};
  unit.record_storage.reset();
  DigestedFacts digested = digest_into_texts(source, std::move(facts));
  parsed.digests = std::move(digested.digests);
  parsed.texts = std::move(digested.texts);
  parsed.cursor = std::move(unit.cursor);
  return parsed;
}

namespace {

// Moves fact `item` of list `list` (in ParsedFacts order) to the end of the same list of `to`;
// a unit's facts are either all facts or all texts.
void move_fact(parser::ParsedFacts& from, parser::FactTexts& from_texts, std::size_t list,
               std::size_t item, api::IngestBatch& batch) {
  if (!from_texts.empty()) {
    batch.fact_texts.lists[list].push_back(std::move(from_texts.lists[list][item]));
    return;
  }
  parser::ParsedFacts& to = batch.facts;
  switch (list) {
    case 0:
      to.messages.push_back(std::move(from.messages[item]));
      break;
    case 1:
      to.tool_events.push_back(std::move(from.tool_events[item]));
      break;
    case 2:
      to.file_events.push_back(std::move(from.file_events[item]));
      break;
    case 3:
      to.capability_snapshots.push_back(std::move(from.capability_snapshots[item]));
      break;
    default:
      to.pull_request_links.push_back(std::move(from.pull_request_links[item]));
      break;
  }
}

std::size_t list_size(const parser::ParsedFacts& facts, const parser::FactTexts& texts,
                      std::size_t list) {
  if (!texts.empty()) return texts.lists[list].size();
  switch (list) {
    case 0:
      return facts.messages.size();
    case 1:
      return facts.tool_events.size();
    case 2:
      return facts.file_events.size();
    case 3:
      return facts.capability_snapshots.size();
    default:
      return facts.pull_request_links.size();
  }
}

}  // namespace

UnitSource units_from(std::vector<ParsedUnit>& units) {
  return [&units, next = std::size_t{0}]() mutable -> std::optional<ParsedUnit> {
    if (next >= units.size()) return std::nullopt;
    return std::move(units[next++]);
  };
}

void BatchAssembler::abandon_unit(std::uint64_t unit) {
  if (split_ && split_->unit == unit) split_.reset();
}

api::IngestBatch BatchAssembler::emit(api::IngestBatch batch) {
  batch.collector_batch_id = ids_.next_batch_id();
  batch.desktop_version = header_.desktop_version;
  batch.parser_version = header_.parser_version;
  batch.source = header_.source;
  return batch;
}

api::IngestBatch BatchAssembler::next_part() {
  Split& s = *split_;
  api::IngestBatch batch;
  // The facts object of the part: the empty object, each fact and at most one comma per fact.
  auto total = static_cast<std::uint64_t>(parser::facts_json_len(parser::ParsedFacts{}));
  std::size_t taken = 0;
  while (s.list < 5) {
    if (s.item >= list_size(s.facts, s.texts, s.list)) {
      ++s.list;
      s.item = 0;
      continue;
    }
    const auto len = static_cast<std::uint64_t>(s.lens[s.at]) + 1;
    if (taken > 0 && total + len > part_bytes_) break;
    move_fact(s.facts, s.texts, s.list, s.item, batch);
    batch.fact_cursors.push_back(std::move(s.updates[s.at]));
    total += len;
    ++taken;
    ++s.item;
    ++s.at;
  }
  while (s.list < 5 && s.item >= list_size(s.facts, s.texts, s.list)) {
    ++s.list;
    s.item = 0;
  }
  UnitPart part{s.unit, s.parts++, s.list >= 5};
  if (part.last) {
    batch.unit_cursors.push_back(std::move(s.cursor));
    split_.reset();
    ++placed_;
  }
  last_part_ = part;
  return emit(std::move(batch));
}

StoreResult<std::optional<api::IngestBatch>> BatchAssembler::next_batch(CursorStore& store) {
  last_part_.reset();
  if (split_) return std::optional<api::IngestBatch>(next_part());
  ReadTransaction reads(store);  // the look-ups of one assembly share one read transaction
  api::IngestBatch batch;
  std::uint64_t total = 0;
  std::size_t joined = 0;
  while (joined < max_units_ || joined == 0) {
    if (!pending_ && !source_done_) {
      pending_ = units_();
      if (pending_) {
        pending_number_ = next_number_++;
      } else {
        source_done_ = true;
      }
    }
    if (!pending_) break;
    ParsedUnit& unit = *pending_;
    const bool as_texts = !unit.texts.empty();
    if (!as_texts && unit.digests.size() != unit.facts.size())
      unit.digests = digest_facts(header_.source, unit.facts);
    auto selection = as_texts ? measure_new_facts(store, header_.source, unit.texts, unit.digests)
                              : measure_new_facts(store, header_.source, unit.facts, unit.digests);
    if (!selection) return std::move(selection).error();
    const auto n = static_cast<std::uint64_t>(selection->json_len);
    const bool split = n > split_above_;
    if (joined > 0 && (split || total + n > max_bytes_)) break;
    take_updates(unit.digests, *selection);  // the unit is placed in this batch
    if (split) {
      // Too large for one upload: this unit's facts go out in parts, starting with this batch.
      Split s;
      s.unit = pending_number_;
      s.cursor = std::move(unit.cursor);
      std::size_t at = 0;
      for (const auto* mask : selection->masks()) {
        for (const bool keep : *mask) {
          if (keep) s.lens.push_back(unit.digests[at].json_len);
          ++at;
        }
      }
      s.facts = take_selected(std::move(unit.facts), *selection);
      if (as_texts) s.texts = take_selected(std::move(unit.texts), *selection);
      s.updates = std::move(selection->updates);
      pending_.reset();
      split_ = std::move(s);
      return std::optional<api::IngestBatch>(next_part());
    }
    ++joined;
    ++placed_;
    if (as_texts) {
      parser::append_texts(batch.fact_texts, take_selected(std::move(unit.texts), *selection));
    } else {
      parser::append_facts(batch.facts, take_selected(std::move(unit.facts), *selection));
    }
    batch.unit_cursors.push_back(std::move(unit.cursor));
    batch.fact_cursors.insert(batch.fact_cursors.end(),
                              std::make_move_iterator(selection->updates.begin()),
                              std::make_move_iterator(selection->updates.end()));
    total += n;
    pending_.reset();
  }
  if (joined == 0) return std::optional<api::IngestBatch>();
  return std::optional<api::IngestBatch>(emit(std::move(batch)));
}

}  // namespace wendlow::sync
