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
  explicit Automaton(const std::vector<std::string>& values) {
    nodes_.emplace_back();
    root_.fill(0);
    for (const std::string& value : values) insert(value);
    link();
  }

  // Calls found(end, length) for every position `end` (one past a byte) at which a value ends,
  // with the length of the longest value ending there.
  template <typename Found>
  void search(std::string_view text, Found found) const {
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
      const std::uint32_t longest = nodes_[static_cast<std::size_t>(state)].longest;
      if (longest > 0) found(i + 1, longest);
    }
  }

 private:
  struct Node {
    std::vector<std::pair<unsigned char, std::int32_t>> children;  // sorted by byte
    std::int32_t fail = 0;
    std::uint32_t depth = 0;
    std::uint32_t longest = 0;  // the longest value that is a suffix of this node's text
  };

  std::int32_t child(std::int32_t state, unsigned char c) const {
    if (state == 0) return root_[c] != 0 ? root_[c] : -1;
    const auto& children = nodes_[static_cast<std::size_t>(state)].children;
    const auto it =
        std::lower_bound(children.begin(), children.end(), c,
                         [](const auto& edge, unsigned char b) { return edge.first < b; });
    return it != children.end() && it->first == c ? it->second : -1;
  }

  void insert(std::string_view value) {
    std::int32_t state = 0;
    for (char ch : value) {
      const auto c = static_cast<unsigned char>(ch);
      std::int32_t next = child(state, c);
      if (next < 0) {
        next = static_cast<std::int32_t>(nodes_.size());
        Node node;
        node.depth = nodes_[static_cast<std::size_t>(state)].depth + 1;
        nodes_.push_back(std::move(node));
        if (state == 0) {
          root_[c] = next;
        } else {
          auto& children = nodes_[static_cast<std::size_t>(state)].children;
          const auto at =
              std::lower_bound(children.begin(), children.end(), c,
                               [](const auto& edge, unsigned char b) { return edge.first < b; });
          children.insert(at, {c, next});
        }
      }
      state = next;
    }
    Node& end = nodes_[static_cast<std::size_t>(state)];
    end.longest = end.depth;
  }

  // Failure links and the longest value ending at each node, breadth first.
  void link() {
    std::vector<std::int32_t> queue;
    for (std::int32_t s : root_) {
      if (s != 0) queue.push_back(s);
    }
    std::sort(queue.begin(), queue.end());
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const std::int32_t s = queue[head];
      const Node& node = nodes_[static_cast<std::size_t>(s)];
      for (const auto& [c, t] : node.children) {
        std::int32_t f = node.fail;
        std::int32_t target = -1;
        while (true) {
          target = child(f, c);
          if (target >= 0 || f == 0) break;
          f = nodes_[static_cast<std::size_t>(f)].fail;
        }
        Node& next = nodes_[static_cast<std::size_t>(t)];
        next.fail = target >= 0 ? target : 0;
        if (next.longest == 0) next.longest = nodes_[static_cast<std::size_t>(next.fail)].longest;
        queue.push_back(t);
      }
    }
  }

  std::vector<Node> nodes_;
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
  std::size_t known_at_item_start = 0;
  std::size_t items = 0;
  bool missed = false;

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

void UnitSecrets::end_item() {
  if (impl_->items > 0 && impl_->known.size() > impl_->known_at_item_start) impl_->missed = true;
  impl_->known_at_item_start = impl_->known.size();
  ++impl_->items;
}

bool UnitSecrets::earlier_items_missed_values() const { return impl_->missed; }

void UnitSecrets::restart_items() {
  impl_->known_at_item_start = impl_->known.size();
  impl_->items = 0;
  impl_->missed = false;
}

}  // namespace wendlow::parser
