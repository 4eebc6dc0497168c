// Pull-request links: the review url scanner and the Claude Code, Codex and Cursor link emitters.

#include "wendlow/parser/pr_links.hpp"

#include <re2/re2.h>

#include <charconv>
#include <cstdlib>

#include "wendlow/parser/emitters.hpp"
#include "wendlow/parser/timestamp.hpp"

namespace wendlow::parser {

namespace {

// Host, path of one or more segments, then one of the four review-page forms with its number.
// \d is spelled \p{Nd}; a number with non-ASCII digits is rejected after the match.
const RE2& review_url_pattern() {
  static const RE2 pattern(
      R"((?i)([A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?)/)"
      R"(([A-Za-z0-9_](?:[A-Za-z0-9._-]*[A-Za-z0-9])?)"
      R"((?:/[A-Za-z0-9_](?:[A-Za-z0-9._-]*[A-Za-z0-9])?)*)/)"
      R"((?:pull/(\p{Nd}+)|pulls/(\p{Nd}+)|-/merge_requests/(\p{Nd}+)|pull-requests/(\p{Nd}+)))");
  if (!pattern.ok()) std::abort();  // a fixed pattern: a programming error
  return pattern;
}

constexpr int kGroups = 7;  // the whole match and six groups

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool participated(const re2::StringPiece& group) { return group.data() != nullptr; }

std::string_view view(const re2::StringPiece& group) {
  return std::string_view(group.data(), group.size());
}

// A decimal of ASCII digits within the signed 64-bit range.
std::optional<std::int64_t> read_number(std::string_view digits) {
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// The link of one match of the review url pattern, or none when the match is rejected.
std::optional<ReviewLink> accept_match(std::string_view text, const re2::StringPiece* g) {
  const std::size_t begin = static_cast<std::size_t>(g[0].data() - text.data());
  const std::size_t end = begin + g[0].size();
  if (begin > 0) {
    const char before = text[begin - 1];
    if (is_ascii_alnum(before) || before == '-' || before == '.' || before == '_') {
      return std::nullopt;
    }
  }
  if (end < text.size()) {
    const char after = text[end];
    if (is_ascii_alnum(after) || after == '-' || after == '_') return std::nullopt;
  }

  ReviewLink link;
  link.host = ascii_lower(view(g[1]));
  const std::string_view host = link.host;
  if (host.find('.') == std::string_view::npos) return std::nullopt;
  for (std::string_view known : kKnownReviewHosts) {
    if (host == known) continue;
    const bool below = host.size() > known.size() && host.ends_with(known) &&
                       host[host.size() - known.size() - 1] == '.';
    const bool look_alike =
        host.size() > known.size() && host.starts_with(known) && host[known.size()] == '.';
    if (below || look_alike) return std::nullopt;
  }
  const bool is_github = host == kGitHubHost;
  if (participated(g[3]) && !is_github && !host.starts_with("github.")) return std::nullopt;

  const std::string path = is_github ? ascii_lower(view(g[2])) : std::string(view(g[2]));
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::nullopt;

  std::string_view kind;
  std::string_view digits;
  if (participated(g[3])) {
    kind = "pull/", digits = view(g[3]);
  } else if (participated(g[4])) {
    kind = "pulls/", digits = view(g[4]);
  } else if (participated(g[5])) {
    kind = "-/merge_requests/", digits = view(g[5]);
  } else {
    kind = "pull-requests/", digits = view(g[6]);
  }
  const auto number = read_number(digits);
  if (!number) return std::nullopt;

  link.owner = path.substr(0, slash);
  link.repo = path.substr(slash + 1);
  link.number = *number;
  link.url.reserve(8 + host.size() + path.size() + kind.size() + 21);
  link.url.append("https://").append(host).append("/").append(path).append("/").append(kind);
  link.url.append(std::to_string(*number));
  return link;
}

// The time of a record: its time text read as a timestamp, else the unit's start, else 0.
std::int64_t record_time(const Record* time_text, const SyncUnit& unit) {
  if (const auto text = as_text(time_text)) {
    if (const auto ms = parse_timestamp_ms(*text)) return *ms;
  }
  return unit.vendor_started_at.value_or(0);
}

// A content member that is either one text or an array of text blocks.
void scan_content(LinkScanState& state, const Record* content,
                  std::optional<std::string_view> source_event_id, std::int64_t event_at,
                  LinkEvidence evidence, const SyncUnit& unit) {
  if (const auto text = as_text(content)) {
    scan_pr_links(state, *text, source_event_id, event_at, evidence, unit);
  } else if (const JsonArray* array = as_array(content)) {
    for (std::string_view text : record_texts(*array)) {
      scan_pr_links(state, text, source_event_id, event_at, evidence, unit);
    }
  }
}

}  // namespace

// Every review url has "/pull" or "/-/merge_reque" in it, whatever the case of its letters; no
// letter of the two folds to one outside ASCII, so the pattern's case folding cannot match without
// one of them.
bool may_hold_review_url(std::string_view text) {
  auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); };
  auto follows = [&](std::size_t at, std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
      if (lower(text[at + k]) != word[k]) return false;
    }
    return true;
  };
  for (std::size_t slash = text.find('/'); slash != std::string_view::npos;
       slash = text.find('/', slash + 1)) {
    if (follows(slash + 1, "pull") || follows(slash + 1, "-/merge_reque")) return true;
  }
  return false;
}

std::optional<ReviewLink> ReviewLinkSequence::next() {
  if (pos_ == 0 && !may_hold_review_url(text_)) pos_ = text_.size() + 1;
  const RE2& pattern = review_url_pattern();
  const re2::StringPiece text(text_.data(), text_.size());
  re2::StringPiece groups[kGroups];
  while (pos_ <= text_.size() &&
         pattern.Match(text, pos_, text_.size(), RE2::UNANCHORED, groups, kGroups)) {
    // A match is never empty; a rejected one is skipped whole.
    pos_ = static_cast<std::size_t>(groups[0].data() - text_.data()) + groups[0].size();
    if (auto link = accept_match(text_, groups)) return link;
  }
  pos_ = text_.size() + 1;
  return std::nullopt;
}

ReviewLinkSequence pr_link_from_captures(std::string_view text) { return ReviewLinkSequence(text); }

void scan_pr_links(LinkScanState& state, std::string_view text,
                   std::optional<std::string_view> source_event_id, std::int64_t event_at,
                   LinkEvidence evidence, const SyncUnit& unit) {
  ReviewLinkSequence links = pr_link_from_captures(text);
  while (auto link = links.next()) {
    LinkScanState::SeenLink key{
        source_event_id ? std::optional<std::string>(*source_event_id) : std::nullopt, link->url};
    if (!state.seen.insert(key).second) continue;
    PullRequestLinkFact fact;
    fact.vendor_session_id = unit.vendor_session_id;
    fact.source_event_id = std::move(key.source_event_id);
    fact.stable_turn_index = static_cast<std::int64_t>(state.next_link_index++);
    fact.event_at = event_at;
    fact.host = std::move(link->host);
    fact.owner = std::move(link->owner);
    fact.repo = std::move(link->repo);
    fact.number = link->number;
    fact.url = std::move(link->url);
    fact.confidence = LinkConfidence::High;
    fact.evidence = evidence;
    fact.dropped_sensitive = 0;
    state.links.push_back(std::move(fact));
  }
}

std::vector<std::string_view> record_texts(const JsonArray& array) {
  std::vector<std::string_view> texts;
  for (const Record& element : array) {
    if (const auto text = text_member(element, "text")) texts.push_back(*text);
  }
  return texts;
}

std::vector<PullRequestLinkFact> emit_claude_pr_links(Records records, const SyncUnit& unit) {
  LinkScanState state;
  for (const Record& record : records) {
    const JsonObject* object = record.if_object();
    if (object == nullptr) continue;
    const std::int64_t event_at = record_time(member(*object, "timestamp"), unit);
    const auto uuid = text_member(*object, "uuid");
    const JsonObject* message = object_member(*object, "message");
    const Record* content = message ? member(*message, "content") : nullptr;
    const auto type = text_member(*object, "type");
    if (type == "assistant") {
      const JsonArray* blocks = as_array(content);
      if (blocks == nullptr) continue;
      for (const Record& block : *blocks) {
        if (text_member(block, "type") != "text") continue;
        if (const auto text = text_member(block, "text")) {
          scan_pr_links(state, *text, uuid, event_at, LinkEvidence::AssistantText, unit);
        }
      }
    } else if (type == "user") {
      if (const auto text = as_text(content)) {
        scan_pr_links(state, *text, uuid, event_at, LinkEvidence::TranscriptRecord, unit);
        continue;
      }
      const JsonArray* blocks = as_array(content);
      if (blocks == nullptr) continue;
      for (const Record& block : *blocks) {
        const auto block_type = text_member(block, "type");
        if (block_type == "text") {
          if (const auto text = text_member(block, "text")) {
            scan_pr_links(state, *text, uuid, event_at, LinkEvidence::TranscriptRecord, unit);
          }
        } else if (block_type == "tool_result") {
          scan_content(state, member(block, "content"), uuid, event_at, LinkEvidence::ToolOutput,
                       unit);
        }
      }
    }
  }
  return std::move(state.links);
}

std::vector<PullRequestLinkFact> emit_codex_pr_links(Records records, const SyncUnit& unit) {
  LinkScanState state;
  for (const Record& record : records) {
    const JsonObject* object = record.if_object();
    if (object == nullptr || text_member(*object, "type") != "response_item") continue;
    const JsonObject* payload = object_member(*object, "payload");
    if (payload == nullptr) continue;
    const std::int64_t event_at = record_time(member(*object, "timestamp"), unit);
    const auto type = text_member(*payload, "type");
    if (type == "message") {
      const LinkEvidence evidence = text_member(*payload, "role") == "assistant"
                                        ? LinkEvidence::AssistantText
                                        : LinkEvidence::TranscriptRecord;
      scan_content(state, member(*payload, "content"), std::nullopt, event_at, evidence, unit);
    } else if (type == "function_call_output") {
      const Record* output = member(*payload, "output");
      std::optional<std::string_view> text = as_text(output);
      if (!text) {
        if (const JsonObject* nested = as_object(output)) text = text_member(*nested, "output");
      }
      if (text) scan_pr_links(state, *text, std::nullopt, event_at, LinkEvidence::ToolOutput, unit);
    }
  }
  return std::move(state.links);
}

std::vector<PullRequestLinkFact> emit_cursor_pr_links(Records records, const SyncUnit& unit) {
  LinkScanState state;
  for (const Record& record : records) {
    const JsonObject* bubble = record.if_object();
    if (bubble == nullptr) continue;
    const Record* created_at = member(*bubble, "createdAt");
    const auto created_ms = as_int(created_at);
    const std::int64_t event_at = created_ms ? *created_ms : record_time(created_at, unit);
    const auto bubble_id = text_member(*bubble, "bubbleId");
    if (const auto text = text_member(*bubble, "text"); text && !text->empty()) {
      const LinkEvidence evidence = int_member(*bubble, "type") == 2
                                        ? LinkEvidence::AssistantText
                                        : LinkEvidence::TranscriptRecord;
      scan_pr_links(state, *text, bubble_id, event_at, evidence, unit);
    }
    if (const JsonObject* tool = object_member(*bubble, "toolFormerData")) {
      if (const auto result = text_member(*tool, "result")) {
        scan_pr_links(state, *result, bubble_id, event_at, LinkEvidence::ToolOutput, unit);
      }
    }
  }
  return std::move(state.links);
}

}  // namespace wendlow::parser
