#include "wendlow/sync/fact_filter.hpp"

#include "wendlow/parser/sha256.hpp"

namespace wendlow::sync {

namespace {

std::string turn_part(std::string_view prefix, std::int64_t n) {
  return std::string(prefix) + std::to_string(n);
}

template <typename Fact>
StoreStatus select_list(CursorStore& store, parser::SourceKind source, std::string_view category,
                        const std::vector<Fact>& list, std::vector<bool>& mask,
                        std::vector<api::FactCursorUpdate>& updates,
                        parser::CountingSink& measure, bool& first_in_list) {
  mask.assign(list.size(), false);
  for (std::size_t i = 0; i < list.size(); ++i) {
    api::FactCursorUpdate update;
    const std::string json = parser::fact_json(list[i]);
    update.content_hash = content_hash(json);
    update.fact_identity = identity_of(source, list[i]);
    update.category = std::string(category);
    auto sent = store.sent_fact_hash(source, update);
    if (!sent) return std::move(sent).error();
    if (*sent) continue;
    mask[i] = true;
    if (!first_in_list) measure.append(',');
    first_in_list = false;
    measure.append(json);
    updates.push_back(std::move(update));
  }
  return {};
}

template <typename Fact>
void take_list(std::vector<Fact>& from, const std::vector<bool>& mask, std::vector<Fact>& into) {
  std::size_t n = 0;
  for (bool keep : mask) n += keep;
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
  const std::string third = f.vendor_message_id ? *f.vendor_message_id : turn_part("turn:", f.turn_index);
  return fact_identity({parser::to_text(source), f.vendor_session_id, third});
}

std::string identity_of(parser::SourceKind source, const parser::ToolEventFact& f) {
  const std::string third =
      f.tool_use_id ? *f.tool_use_id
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
  return "sha256:" + parser::sha256_hex(fact_json_bytes);
}

StoreResult<FactSelection> select_new_facts(CursorStore& store, parser::SourceKind source,
                                            const parser::ParsedFacts& facts) {
  FactSelection sel;
  parser::CountingSink measure;
  // The kept facts object has the same frame as any facts object; the facts go between.
  static constexpr std::string_view kFrame[] = {"{\"messages\":[", "],\"tool_events\":[",
                                                "],\"file_events\":[",
                                                "],\"capability_snapshots\":[",
                                                "],\"pull_request_links\":[", "]}"};
  bool first = true;
  measure.append(kFrame[0]);
  if (auto s = select_list(store, source, "messages", facts.messages, sel.messages, sel.updates,
                           measure, first); !s) {
    return std::move(s).error();
  }
  measure.append(kFrame[1]);
  first = true;
  if (auto s = select_list(store, source, "tool_events", facts.tool_events, sel.tool_events,
                           sel.updates, measure, first); !s) {
    return std::move(s).error();
  }
  measure.append(kFrame[2]);
  first = true;
  if (auto s = select_list(store, source, "file_events", facts.file_events, sel.file_events,
                           sel.updates, measure, first); !s) {
    return std::move(s).error();
  }
  measure.append(kFrame[3]);
  first = true;
  if (auto s = select_list(store, source, "capability_snapshots", facts.capability_snapshots,
                           sel.capability_snapshots, sel.updates, measure, first); !s) {
    return std::move(s).error();
  }
  measure.append(kFrame[4]);
  first = true;
  if (auto s = select_list(store, source, "pull_request_links", facts.pull_request_links,
                           sel.pull_request_links, sel.updates, measure, first); !s) {
    return std::move(s).error();
  }
  measure.append(kFrame[5]);
  sel.json_len = measure.count;
  return sel;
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
