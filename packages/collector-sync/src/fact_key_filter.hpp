#pragma once
// A Bloom filter of fact cursor keys (category and identity). It may answer "maybe" for a key it
// was never given, never "no" for one it was: a "no" is proof, a "maybe" needs the database.

#include <cstdint>
#include <string_view>
#include <vector>

namespace wendlow::sync {

class FactKeyFilter {
 public:
  void add(std::string_view category, std::string_view identity);
  bool may_contain(std::string_view category, std::string_view identity) const;

 private:
  // 2^23 bits (1 MiB) and four probes: a false "maybe" for about 1 in 3000 keys at 300 000 keys
  // given, and still 1 in 3 at ten times that, which only costs look-ups.
  static constexpr std::uint64_t kBits = std::uint64_t{1} << 23;
  static constexpr int kProbes = 4;
  std::vector<std::uint64_t> words_ = std::vector<std::uint64_t>(kBits / 64);
};

}  // namespace wendlow::sync
