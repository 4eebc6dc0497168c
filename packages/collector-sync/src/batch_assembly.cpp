#include "wendlow/sync/batch_assembly.hpp"

#include "wendlow/parser/parse.hpp"
#include "wendlow/sync/fact_filter.hpp"

namespace wendlow::sync {

ParsedUnit parse_unit(parser::SourceKind source, parser::SyncUnit&& unit) {
  ParsedUnit parsed;
  parsed.facts = parser::parse_records(source, unit.records, unit);
  parsed.digests = digest_facts(source, parsed.facts);
  parsed.cursor = std::move(unit.cursor);
  unit.records = {};  // the records are not needed again
  return parsed;
}

namespace {

// The look-ups of one assembly share one read transaction instead of one each. Nothing is written
// inside it, so ending it can only fail harmlessly.
class ReadTransaction {
 public:
  explicit ReadTransaction(CursorStore& store) : store_(store), open_(store.begin_read().ok()) {}
  ~ReadTransaction() {
    if (open_) (void)store_.commit();
  }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  CursorStore& store_;
  bool open_;
};

}  // namespace

StoreResult<std::optional<api::IngestBatch>> BatchAssembler::next_batch(CursorStore& store) {
  ReadTransaction reads(store);
  api::IngestBatch batch;
  std::uint64_t total = 0;
  std::size_t joined = 0;
  while (next_index_ < units_.size()) {
    ParsedUnit& unit = units_[next_index_];
    if (unit.digests.size() != unit.facts.size())
      unit.digests = digest_facts(header_.source, unit.facts);
    auto selection = select_new_facts(store, header_.source, unit.facts, unit.digests);
    if (!selection) return std::move(selection).error();
    const auto n = static_cast<std::uint64_t>(selection->json_len);
    if (joined > 0 && (joined >= max_units_ || total + n > max_bytes_)) break;
    ++next_index_;
    ++joined;
    parser::append_facts(batch.facts, take_selected(std::move(unit.facts), *selection));
    unit.digests = {};
    batch.unit_cursors.push_back(unit.cursor);
    batch.fact_cursors.insert(batch.fact_cursors.end(),
                              std::make_move_iterator(selection->updates.begin()),
                              std::make_move_iterator(selection->updates.end()));
    total += n;
  }
  if (joined == 0) return std::optional<api::IngestBatch>();
  batch.collector_batch_id = ids_.next_batch_id();
  batch.desktop_version = header_.desktop_version;
  batch.parser_version = header_.parser_version;
  batch.source = header_.source;
  return std::optional<api::IngestBatch>(std::move(batch));
}

}  // namespace wendlow::sync
