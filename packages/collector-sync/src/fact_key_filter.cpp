#include "fact_key_filter.hpp"

namespace wendlow::sync {

namespace {

// FNV-1a over the category, a separator no category holds, and the identity; then a finaliser,
// so that both halves of the result are well mixed for double hashing.
std::uint64_t key_hash(std::string_view category, std::string_view identity) {
  std::uint64_t h = 14695981039346656037ull;
  auto feed = [&h](std::string_view bytes) {
    for (const char c : bytes) {
      h ^= static_cast<unsigned char>(c);
      h *= 1099511628211ull;
    }
  };
  feed(category);
  feed(std::string_view("\0", 1));
  feed(identity);
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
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
