#include <gtest/gtest.h>

#include <string>

#include "wendlow/platform/utf8.hpp"

namespace wendlow::platform {
namespace {

TEST(Utf8, StrictValidation) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xc3\xa9", true},
      {"\xe2\x82\xac", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
      {"\xef\xbf\xbf", true},       // U+FFFF
      {"\xc0\x80", false},          // overlong NUL
      {"\xc1\xbf", false},          // overlong
      {"\xe0\x80\xaf", false},      // overlong 3-byte
      {"\xf0\x80\x80\xaf", false},  // overlong 4-byte
      {"\xed\xa0\x80", false},      // U+D800
      {"\xed\xbf\xbf", false},      // U+DFFF
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xf5\x80\x80\x80", false},
      {"\xff", false},
      {"\x80", false},              // lone continuation
      {"\xc3", false},              // truncated
      {"abcdefgh\xe2\x82", false},  // truncated after the fast path
      {"\xe2\x28\xa1", false},
      {std::string("a\0b", 3), true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text.size();
}

TEST(Utf8, TrimByWhiteSpaceProperty) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"  a b  ", "a b"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\xc2\xa0x\xe3\x80\x80", "x"},      // no-break space, ideographic space
      {"\xe2\x80\xa8x\xc2\x85", "x"},      // line separator, next line
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},  // zero-width space is not White_Space
      {"\xef\xbb\xbfx", "\xef\xbb\xbfx"},  // nor is the byte-order mark
      {"\xc3\xa9 ", "\xc3\xa9"},
      {"   ", ""},
      {"\xe2", "\xe2"},  // a cut-off sequence is not white space and is kept
      {"x \xe2", "x \xe2"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(Utf8, CutAtCharBoundary) {
  const std::string text = "a\xc3\xa9\xe2\x82\xac";  // 1 + 2 + 3 bytes
  EXPECT_EQ(cut_at_char_boundary(text, 0), "");
  EXPECT_EQ(cut_at_char_boundary(text, 1), "a");
  EXPECT_EQ(cut_at_char_boundary(text, 2), "a");
  EXPECT_EQ(cut_at_char_boundary(text, 3), "a\xc3\xa9");
  EXPECT_EQ(cut_at_char_boundary(text, 5), "a\xc3\xa9");
  EXPECT_EQ(cut_at_char_boundary(text, 6), text);
  EXPECT_EQ(cut_at_char_boundary(text, 100), text);
}

TEST(Utf8, NextCodePoint) {
  const std::string text = "a\xc3\xa9\xf0\x9f\x98\x80";
  std::size_t pos = 0;
  EXPECT_EQ(next_code_point(text, pos), U'a');
  EXPECT_EQ(next_code_point(text, pos), U'\u00e9');
  EXPECT_EQ(next_code_point(text, pos), U'\U0001F600');
  EXPECT_EQ(pos, text.size());
  EXPECT_EQ(next_code_point(text, pos), 0u);
}

}  // namespace
}  // namespace wendlow::platform
