#pragma once
// Links to pull-request (merge-request) review pages found in transcript text. One scanner,
// `scan_pr_links`, finds the links of a text and turns each one not yet seen in the unit into a
// `PullRequestLinkFact`; the three per-source emitters (emitters.hpp) decide which texts of which
// records it reads. Link texts are not redacted.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "wendlow/parser/facts.hpp"
#include "wendlow/parser/json.hpp"
#include "wendlow/parser/sync_unit.hpp"

namespace wendlow::parser {

// The public web hosts of GitHub, GitLab and Bitbucket, in that order. Sub-domains and look-alike
// prefixes of these hosts are never accepted.
inline constexpr std::string_view kGitHubHost = "github.com";
inline constexpr std::string_view kGitLabHost = "gitlab.com";
inline constexpr std::string_view kBitbucketHost = "bitbucket.org";
inline constexpr std::array<std::string_view, 3> kKnownReviewHosts = {kGitHubHost, kGitLabHost,
                                                                      kBitbucketHost};

// One accepted link.
struct ReviewLink {
  std::string host;  // lower-case
  std::string owner;
  std::string repo;
  std::string url;  // canonical: https://host/path/kind/number
  std::int64_t number = 0;
  bool operator==(const ReviewLink&) const = default;
};

// The accepted links of one text, in text order, found one at a time.
class ReviewLinkSequence {
 public:
  explicit ReviewLinkSequence(std::string_view text) : text_(text) {}
  // The next accepted link; none when the text holds no more.
  std::optional<ReviewLink> next();

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

ReviewLinkSequence pr_link_from_captures(std::string_view text);

// False when `text` cannot hold a review url: it has neither "/pull" nor "/-/merge_reque" in it,
// in any case. Most texts have neither, and looking costs far less than the pattern's search.
bool may_hold_review_url(std::string_view text);

// The working state of one emitter call (one unit).
struct LinkScanState {
  struct SeenLink {
    std::optional<std::string> source_event_id;
    std::string url;
    bool operator==(const SeenLink&) const = default;
  };
  struct SeenLinkHash {
    std::size_t operator()(const SeenLink& link) const {
      const std::size_t id = link.source_event_id ? std::hash<std::string>()(*link.source_event_id)
                                                  : 0x9e3779b97f4a7c15ULL;
      return id ^
             (std::hash<std::string>()(link.url) + 0x9e3779b97f4a7c15ULL + (id << 6) + (id >> 2));
    }
  };

  std::vector<PullRequestLinkFact> links;
  std::unordered_set<SeenLink, SeenLinkHash> seen;
  std::uint64_t next_link_index = 0;
};

// Appends a fact for every link of `text` whose (source event id, url) pair the state has not
// seen yet.
void scan_pr_links(LinkScanState& state, std::string_view text,
                   std::optional<std::string_view> source_event_id, std::int64_t event_at,
                   LinkEvidence evidence, const SyncUnit& unit);

// The "text" strings of the object elements of `array`, in order; other elements are skipped.
std::vector<std::string_view> record_texts(const JsonArray& array);

}  // namespace wendlow::parser
