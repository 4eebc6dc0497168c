// The values learnt from one unit's texts and their search. Each group of values is an
// Aho-Corasick automaton that reports, at every text position, the longest value ending there;
// the union of those spans is exactly the union of all occurrences. Groups are merged like the
// digits of a binary counter, so every value is rebuilt into a group O(log n) times and a text is
// searched by O(log n) automata.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "wendlow/parser/redaction.hpp"
#include "wendlow/parser/unicode.hpp"

namespace wendlow::parser {
namespace {

constexpr std::size_t kMinValueChars = 8;

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Digits with an optional sign and the usual group and decimal separators.
bool is_plain_number(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  bool digit = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c != '.' && c != ',' && c != '_') {
      return false;
    }
  }
  return digit;
}

class Automaton {
 public:
  // `tags`, when given, holds one number per value; every position then also knows the largest
  // tag of the values ending there.
  explicit Automaton(const std::vector<std::string>& values,
                     const std::vector<std::uint32_t>* tags = nullptr) {
    root_.fill(0);
    build_trie(values, tags);
    link();
  }

  // Calls found(end, length) for every position `end` (one past a byte) at which a value ends,
  // with the length of the longest value ending there.
  template <typename Found>
  void search(std::string_view text, Found found) const {
    walk(text, [&](std::size_t end, const Node& node) {
      if (node.longest > 0) found(end, node.longest);
      return true;
    });
  }

  // Calls found(end, tag) for every position at which a value ends, with the largest tag of the
  // values ending there, until found returns false.
  template <typename Found>
  void search_tags(std::string_view text, Found found) const {
    walk(text, [&](std::size_t end, const Node& node) {
      return node.longest == 0 || found(end, node.max_tag);
    });
  }

 private:
  struct Node {
    std::int32_t parent = 0;
    unsigned char byte = 0;  // on the edge from the parent
    std::int32_t fail = 0;
    std::uint32_t depth = 0;
    std::uint32_t longest = 0;  // the longest value that is a suffix of this node's text
    std::uint32_t max_tag = 0;  // the largest tag of those values
  };
  struct Edge {
    unsigned char byte;
    std::int32_t target;
  };

  template <typename Step>
  void walk(std::string_view text, Step step) const {
    std::int32_t state = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      while (true) {
        if (state == 0) {
          state = root_[c];
          break;
        }
        const std::int32_t next = child(state, c);
        if (next >= 0) {
          state = next;
          break;
        }
        state = nodes_[static_cast<std::size_t>(state)].fail;
      }
      if (!step(i + 1, nodes_[static_cast<std::size_t>(state)])) return;
    }
  }

  std::int32_t child(std::int32_t state, unsigned char c) const {
    if (state == 0) return root_[c] != 0 ? root_[c] : -1;
    const auto first = edges_.begin() + edge_begin_[static_cast<std::size_t>(state)];
    const auto last = edges_.begin() + edge_begin_[static_cast<std::size_t>(state) + 1];
    const auto it = std::lower_bound(
        first, last, c, [](const Edge& edge, unsigned char b) { return edge.byte < b; });
    return it != last && it->byte == c ? it->target : -1;
  }

  // The trie of the values, built from them in sorted order so that each node's children are
  // made in the order of their bytes; the edges then go into one array, each node's together.
  void build_trie(const std::vector<std::string>& values, const std::vector<std::uint32_t>* tags) {
    std::vector<std::size_t> order(values.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t x, std::size_t y) { return values[x] < values[y]; });
    nodes_.emplace_back();
    std::vector<std::int32_t> path{0};  // the nodes of the previous value, by depth
    std::string_view previous;
    for (const std::size_t index : order) {
      const std::string_view value = values[index];
      std::size_t common = 0;
      while (common < previous.size() && common < value.size() &&
             previous[common] == value[common]) {
        ++common;
      }
      path.resize(common + 1);
      for (std::size_t d = common; d < value.size(); ++d) {
        Node node;
        node.parent = path.back();
        node.byte = static_cast<unsigned char>(value[d]);
        node.depth = static_cast<std::uint32_t>(d + 1);
        path.push_back(static_cast<std::int32_t>(nodes_.size()));
        nodes_.push_back(node);
      }
      Node& end = nodes_[static_cast<std::size_t>(path.back())];
      end.longest = end.depth;
      end.max_tag = std::max(end.max_tag, tags ? (*tags)[index] : 0);
      previous = value;
    }
    edge_begin_.assign(nodes_.size() + 1, 0);
    for (std::size_t n = 1; n < nodes_.size(); ++n) {
      if (nodes_[n].parent == 0) {
        root_[nodes_[n].byte] = static_cast<std::int32_t>(n);
      } else {
        ++edge_begin_[static_cast<std::size_t>(nodes_[n].parent) + 1];
      }
    }
    for (std::size_t n = 1; n < edge_begin_.size(); ++n) edge_begin_[n] += edge_begin_[n - 1];
    edges_.resize(edge_begin_.back());
    std::vector<std::uint32_t> filled(edge_begin_.begin(), edge_begin_.end() - 1);
    for (std::size_t n = 1; n < nodes_.size(); ++n) {
      const auto parent = static_cast<std::size_t>(nodes_[n].parent);
      if (parent != 0) edges_[filled[parent]++] = {nodes_[n].byte, static_cast<std::int32_t>(n)};
    }
  }

  // Failure links and the longest value ending at each node, breadth first.
  void link() {
    std::vector<std::int32_t> queue;
    queue.reserve(nodes_.size());
    for (std::int32_t s : root_) {
      if (s != 0) queue.push_back(s);
    }
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const auto s = static_cast<std::size_t>(queue[head]);
      for (std::uint32_t e = edge_begin_[s]; e < edge_begin_[s + 1]; ++e) {
        const unsigned char c = edges_[e].byte;
        const std::int32_t t = edges_[e].target;
        std::int32_t f = nodes_[s].fail;
        std::int32_t target = -1;
        while (true) {
          target = child(f, c);
          if (target >= 0 || f == 0) break;
          f = nodes_[static_cast<std::size_t>(f)].fail;
        }
        Node& next = nodes_[static_cast<std::size_t>(t)];
        next.fail = target >= 0 ? target : 0;
        const Node& fallback = nodes_[static_cast<std::size_t>(next.fail)];
        if (next.longest == 0) next.longest = fallback.longest;
        next.max_tag = std::max(next.max_tag, fallback.max_tag);
        queue.push_back(t);
      }
    }
  }

  std::vector<Node> nodes_;
  std::vector<std::uint32_t> edge_begin_;  // node n's edges: [edge_begin_[n], edge_begin_[n + 1])
  std::vector<Edge> edges_;
  std::array<std::int32_t, 256> root_;
};

struct Group {
  std::vector<std::string> values;
  Automaton automaton;
};

}  // namespace

struct UnitSecrets::Impl {
  std::unordered_set<std::string> known;
  std::vector<Group> groups;  // sizes strictly decrease, each a power of two
  // The texts redacted so far, one after another with a line feed behind each, and where each
  // finished item ends among them; the values learnt after the first item, with their item.
  std::string history;
  std::vector<std::size_t> item_ends;
  std::vector<std::string> late_values;
  std::vector<std::uint32_t> late_items;

  void add(std::string value) {
    std::vector<std::string> values{std::move(value)};
    while (!groups.empty() && groups.back().values.size() == values.size()) {
      std::vector<std::string>& older = groups.back().values;
      values.insert(values.begin(), std::make_move_iterator(older.begin()),
                    std::make_move_iterator(older.end()));
      groups.pop_back();
    }
    Automaton automaton(values);
    groups.push_back({std::move(values), std::move(automaton)});
  }
};

UnitSecrets::UnitSecrets() : impl_(std::make_unique<Impl>()) {}
UnitSecrets::~UnitSecrets() = default;
UnitSecrets::UnitSecrets(UnitSecrets&&) noexcept = default;
UnitSecrets& UnitSecrets::operator=(UnitSecrets&&) noexcept = default;

bool UnitSecrets::learn(std::string_view value) {
  if (char_count(value) < kMinValueChars || is_plain_number(value)) return false;
  if (value.find(kRedactionMarker) != std::string_view::npos) return false;
  if (!impl_->known.emplace(value).second) return false;
  impl_->add(std::string(value));
  if (!impl_->item_ends.empty()) {
    impl_->late_values.emplace_back(value);
    impl_->late_items.push_back(static_cast<std::uint32_t>(impl_->item_ends.size()));
  }
  return true;
}

std::size_t UnitSecrets::size() const { return impl_->known.size(); }

std::uint32_t UnitSecrets::scrub(std::string& text) const {
  if (impl_->groups.empty() || text.empty()) return 0;
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (const Group& group : impl_->groups) {
    group.automaton.search(text, [&](std::size_t end, std::uint32_t length) {
      spans.emplace_back(end - length, end);
    });
  }
  if (spans.empty()) return 0;
  std::sort(spans.begin(), spans.end());
  std::string out;
  out.reserve(text.size());
  std::uint32_t count = 0;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < spans.size();) {
    const std::size_t begin = spans[i].first;
    std::size_t end = spans[i].second;
    for (++i; i < spans.size() && spans[i].first <= end; ++i) end = std::max(end, spans[i].second);
    out.append(text, copied, begin - copied);
    out += kRedactionMarker;
    copied = end;
    ++count;
  }
  out.append(text, copied, std::string::npos);
  text.swap(out);
  return count;
}

void UnitSecrets::note_text(std::string_view text) {
  impl_->history.append(text);
  impl_->history += '\n';
}

void UnitSecrets::end_item() { impl_->item_ends.push_back(impl_->history.size()); }

bool UnitSecrets::earlier_items_missed_values() const {
  const Impl& impl = *impl_;
  if (impl.late_values.empty()) return false;
  // One search of every text for the late values: a value ending in a text of an item before the
  // one that taught it was missed there. (A value that spans two texts, which only a value
  // holding a line feed could, is taken for missed too; that costs a pass, nothing more.)
  const Automaton automaton(impl.late_values, &impl.late_items);
  std::size_t item = 0;
  bool missed = false;
  automaton.search_tags(impl.history, [&](std::size_t end, std::uint32_t tag) {
    while (item < impl.item_ends.size() && end > impl.item_ends[item]) ++item;
    missed = tag > item;
    return !missed;
  });
  return missed;
}

void UnitSecrets::restart_items() {
  impl_->history.clear();
  impl_->item_ends.clear();
  impl_->late_values.clear();
  impl_->late_items.clear();
}

}  // namespace wendlow::parser
