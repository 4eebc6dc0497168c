#include "fact_key_filter.hpp"

#include <bit>
#include <cstring>

namespace wendlow::sync {

namespace {

constexpr std::uint64_t kMultiplier = 0x9e3779b97f4a7c15ull;

std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

// Eight bytes at a time (identities run to a hundred bytes and more, and every fact of a cycle is
// looked up), the tail zero-padded, the length folded in so that padding cannot collide.
std::uint64_t feed(std::uint64_t h, std::string_view bytes) {
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    h = std::rotl((h ^ word) * kMultiplier, 29);
  }
  std::uint64_t tail = 0;
  if (i < bytes.size()) std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
  h = std::rotl((h ^ tail) * kMultiplier, 29);
  return (h ^ bytes.size()) * kMultiplier;
}

// The category, then the identity; then a finaliser, so that both halves of the result are well
// mixed for double hashing.
std::uint64_t key_hash(std::string_view category, std::string_view identity) {
  return mix(feed(feed(14695981039346656037ull, category), identity));
}

}  // namespace

void FactKeyFilter::add(std::string_view category, std::string_view identity) {
  const std::uint64_t h = key_hash(category, identity);
  const std::uint64_t step = (h >> 32) | 1;
  for (int i = 0; i < kProbes; ++i) {
    const std::uint64_t bit = (h + static_cast<std::uint64_t>(i) * step) & (kBits - 1);
    words_[bit >> 6] |= std::uint64_t{1} << (bit & 63);
  }
}

bool FactKeyFilter::may_contain(std::string_view category, std::string_view identity) const {
  const std::uint64_t h = key_hash(category, identity);
  const std::uint64_t step = (h >> 32) | 1;
  for (int i = 0; i < kProbes; ++i) {
    const std::uint64_t bit = (h + static_cast<std::uint64_t>(i) * step) & (kBits - 1);
    if ((words_[bit >> 6] & (std::uint64_t{1} << (bit & 63))) == 0) return false;
  }
  return true;
}

}  // namespace wendlow::sync
