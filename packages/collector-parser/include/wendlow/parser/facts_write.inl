// Template bodies of the fact writer; included by facts.hpp only.
#pragma once

namespace wendlow::parser {
namespace facts_detail {

// Writes `"key":` with the comma that separates it from the previous member.
template <typename Sink>
struct ObjectWriter {
  Sink& sink;
  bool first = true;

  explicit ObjectWriter(Sink& s) : sink(s) { sink.append('{'); }
  void key(std::string_view k) {
    if (!first) sink.append(',');
    first = false;
    sink.append('"');
    sink.append(k);  // keys are fixed ASCII names that need no escaping
    sink.append(std::string_view("\":"));
  }
  void text(std::string_view k, std::string_view v) { key(k), write_json_string(sink, v); }
  void opt_text(std::string_view k, const std::optional<std::string>& v) {
    key(k);
    write_json_optional_string(sink, v);
  }
  void integer(std::string_view k, std::int64_t v) { key(k), write_json_int(sink, v); }
  void opt_integer(std::string_view k, const std::optional<std::int64_t>& v) {
    key(k);
    if (v)
      write_json_int(sink, *v);
    else
      sink.append(std::string_view("null"));
  }
  void boolean(std::string_view k, bool v) { key(k), write_json_bool(sink, v); }
  template <typename E>
  void enumeration(std::string_view k, E v) {
    key(k), write_json_string(sink, to_text(v));
  }
  void texts(std::string_view k, const std::vector<std::string>& v) {
    key(k);
    sink.append('[');
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) sink.append(',');
      write_json_string(sink, v[i]);
    }
    sink.append(']');
  }
  void end() { sink.append('}'); }
};

template <typename Sink, typename Fact>
void write_list(Sink& sink, std::string_view key, const std::vector<Fact>& list,
                const std::vector<std::string>* texts = nullptr) {
  sink.append('"');
  sink.append(key);
  sink.append(std::string_view("\":["));
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) sink.append(',');
    write_fact(sink, list[i]);
  }
  if (texts) {
    for (std::size_t i = 0; i < texts->size(); ++i) {
      if (i || !list.empty()) sink.append(',');
      sink.append(std::string_view((*texts)[i]));
    }
  }
  sink.append(']');
}

}  // namespace facts_detail

template <typename Sink>
void write_fact(Sink& sink, const MessageFact& f) {
  facts_detail::ObjectWriter<Sink> w(sink);
  w.text("vendor_session_id", f.vendor_session_id);
  w.opt_text("vendor_message_id", f.vendor_message_id);
  w.integer("turn_index", f.turn_index);
  w.enumeration("role", f.role);
  w.integer("event_at", f.event_at);
  w.text("model", f.model);
  w.integer("input_tokens", f.input_tokens);
  w.integer("output_tokens", f.output_tokens);
  w.integer("cache_read_tokens", f.cache_read_tokens);
  w.integer("cache_creation_tokens", f.cache_creation_tokens);
  w.integer("cache_creation_5m_tokens", f.cache_creation_5m_tokens);
  w.integer("cache_creation_1h_tokens", f.cache_creation_1h_tokens);
  w.integer("reasoning_tokens", f.reasoning_tokens);
  w.enumeration("token_coverage", f.token_coverage);
  w.enumeration("cache_coverage", f.cache_coverage);
  w.integer("agent_depth", f.agent_depth);
  w.boolean("is_subagent_spawn", f.is_subagent_spawn);
  w.boolean("is_sidechain", f.is_sidechain);
  w.text("agent_id", f.agent_id);
  w.text("normalized_git_remote", f.normalized_git_remote);
  w.text("repo_path_fallback", f.repo_path_fallback);
  w.text("git_branch", f.git_branch);
  w.text("git_head_sha", f.git_head_sha);
  w.opt_integer("vendor_started_at", f.vendor_started_at);
  w.integer("dropped_sensitive", f.dropped_sensitive);
  w.end();
}

template <typename Sink>
void write_fact(Sink& sink, const ToolEventFact& f) {
  facts_detail::ObjectWriter<Sink> w(sink);
  w.text("vendor_session_id", f.vendor_session_id);
  w.opt_text("vendor_message_id", f.vendor_message_id);
  w.opt_text("tool_use_id", f.tool_use_id);
  w.integer("source_block_index", f.source_block_index);
  w.integer("event_at", f.event_at);
  w.text("tool_name", f.tool_name);
  w.text("command_family", f.command_family);
  w.text("command_program", f.command_program);
  w.text("command_subcommand", f.command_subcommand);
  w.enumeration("status", f.status);
  w.enumeration("error_category", f.error_category);
  w.enumeration("error_category_coverage", f.error_category_coverage);
  w.opt_integer("exit_code", f.exit_code);
  w.opt_integer("duration_ms", f.duration_ms);
  w.boolean("is_navigation", f.is_navigation);
  w.enumeration("navigation_kind", f.navigation_kind);
  w.enumeration("navigation_hint_coverage", f.navigation_hint_coverage);
  w.text("navigation_path_hint", f.navigation_path_hint);
  w.text("navigation_pattern_hint", f.navigation_pattern_hint);
  w.texts("repo_relative_paths", f.repo_relative_paths);
  w.text("extracted_provider", f.extracted_provider);
  w.text("extracted_repo", f.extracted_repo);
  w.opt_integer("extracted_pr_number", f.extracted_pr_number);
  w.text("command_excerpt", f.command_excerpt);
  w.text("error_excerpt", f.error_excerpt);
  w.text("extracted_subagent_agent_id", f.extracted_subagent_agent_id);
  w.text("extracted_subagent_model", f.extracted_subagent_model);
  w.integer("extracted_subagent_input_tokens", f.extracted_subagent_input_tokens);
  w.integer("extracted_subagent_output_tokens", f.extracted_subagent_output_tokens);
  w.integer("extracted_subagent_cache_read_tokens", f.extracted_subagent_cache_read_tokens);
  w.integer("extracted_subagent_cache_creation_tokens", f.extracted_subagent_cache_creation_tokens);
  w.integer("dropped_sensitive", f.dropped_sensitive);
  w.end();
}

template <typename Sink>
void write_fact(Sink& sink, const FileEventFact& f) {
  facts_detail::ObjectWriter<Sink> w(sink);
  w.text("vendor_session_id", f.vendor_session_id);
  w.opt_text("vendor_message_id", f.vendor_message_id);
  w.integer("source_block_index", f.source_block_index);
  w.text("normalized_repo_path", f.normalized_repo_path);
  w.enumeration("operation", f.operation);
  w.integer("event_at", f.event_at);
  w.integer("dropped_sensitive", f.dropped_sensitive);
  w.end();
}

template <typename Sink>
void write_fact(Sink& sink, const CapabilitySnapshotFact& f) {
  facts_detail::ObjectWriter<Sink> w(sink);
  w.text("vendor_session_id", f.vendor_session_id);
  w.opt_text("source_snapshot_id", f.source_snapshot_id);
  w.integer("stable_turn_index", f.stable_turn_index);
  w.integer("event_at", f.event_at);
  w.enumeration("capability_kind", f.capability_kind);
  w.integer("item_count", f.item_count);
  w.integer("total_size_bytes", f.total_size_bytes);
  w.integer("total_tokens_estimate", f.total_tokens_estimate);
  w.text("content_hash", f.content_hash);
  w.text("redacted_label", f.redacted_label);
  w.integer("dropped_sensitive", f.dropped_sensitive);
  w.end();
}

template <typename Sink>
void write_fact(Sink& sink, const PullRequestLinkFact& f) {
  facts_detail::ObjectWriter<Sink> w(sink);
  w.text("vendor_session_id", f.vendor_session_id);
  w.opt_text("source_event_id", f.source_event_id);
  w.integer("stable_turn_index", f.stable_turn_index);
  w.integer("event_at", f.event_at);
  w.text("host", f.host);
  w.text("owner", f.owner);
  w.text("repo", f.repo);
  w.integer("number", f.number);
  w.text("url", f.url);
  w.enumeration("confidence", f.confidence);
  w.enumeration("evidence", f.evidence);
  w.integer("dropped_sensitive", f.dropped_sensitive);
  w.end();
}

template <typename Sink>
void serialize_facts(const ParsedFacts& facts, const FactTexts& texts, Sink& sink) {
  sink.append('{');
  facts_detail::write_list(sink, "messages", facts.messages, &texts.lists[0]);
  sink.append(',');
  facts_detail::write_list(sink, "tool_events", facts.tool_events, &texts.lists[1]);
  sink.append(',');
  facts_detail::write_list(sink, "file_events", facts.file_events, &texts.lists[2]);
  sink.append(',');
  facts_detail::write_list(sink, "capability_snapshots", facts.capability_snapshots,
                           &texts.lists[3]);
  sink.append(',');
  facts_detail::write_list(sink, "pull_request_links", facts.pull_request_links, &texts.lists[4]);
  sink.append('}');
}

template <typename Sink>
void serialize_facts(const ParsedFacts& facts, Sink& sink) {
  sink.append('{');
  facts_detail::write_list(sink, "messages", facts.messages);
  sink.append(',');
  facts_detail::write_list(sink, "tool_events", facts.tool_events);
  sink.append(',');
  facts_detail::write_list(sink, "file_events", facts.file_events);
  sink.append(',');
  facts_detail::write_list(sink, "capability_snapshots", facts.capability_snapshots);
  sink.append(',');
  facts_detail::write_list(sink, "pull_request_links", facts.pull_request_links);
  sink.append('}');
}

}  // namespace wendlow::parser
