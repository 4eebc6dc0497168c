#include "wendlow/parser/sha256.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace wendlow::parser {
namespace {

TEST(Sha256Hex, MatchesKnownDigests) {
  struct Case {
    std::string input;
    std::string hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Two blocks: the padding spills into a second 64-byte block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // Bytes that are not text are hashed as they are, NUL included.
      {std::string("\0\xff", 2),
       "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha256_hex(c.input), c.hex) << c.input.size() << " bytes";
  }
}

// A context kept for many digests gives each text its own digest: threads digesting at once,
// each with one context for a long and a short text in turn, agree with the one-shot digest.
TEST(Sha256Hex, KeptContextsOnThreadsAtOnceAgree) {
  const std::string long_text(100000, 'x');
  const std::string want_long = sha256_hex(long_text);
  const std::string want_abc = sha256_hex("abc");
  std::vector<int> wrong(8, 0);
  {
    std::vector<std::jthread> threads;
    for (auto& count : wrong) {
      threads.emplace_back([&] {
        Sha256 sha;
        for (int i = 0; i < 200; ++i) {
          if (sha.hex(long_text) != want_long) ++count;
          if (sha.hex("abc") != want_abc) ++count;
        }
      });
    }
  }
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
  EXPECT_EQ(want_abc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace wendlow::parser
