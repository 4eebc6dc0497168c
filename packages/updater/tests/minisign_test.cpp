#include "wendlow/updater/minisign.hpp"

#include <gtest/gtest.h>

#include "update_fixtures.hpp"

namespace wendlow::updater {
namespace {

using testing::base64_encode;
using testing::MinisignKeys;

// The signature file's lines, decoded from the manifest's Base64 form.
std::vector<std::string> signature_lines(const std::string& setting) {
  const auto file = decode_base64(setting);
  std::vector<std::string> lines;
  std::string line;
  for (const char c : *file) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return base64_encode(out);
}

class MinisignTest : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() {
    keys_ = new MinisignKeys();
    other_ = new MinisignKeys();
  }
  static void TearDownTestSuite() {
    delete keys_;
    delete other_;
  }
  MinisignPublicKey key() const {
    auto k = parse_minisign_public_key(keys_->pubkey_setting());
    EXPECT_TRUE(k.ok());
    return *k;
  }
  static MinisignKeys* keys_;
  static MinisignKeys* other_;
};
MinisignKeys* MinisignTest::keys_ = nullptr;
MinisignKeys* MinisignTest::other_ = nullptr;

const std::string kData = std::string("installer\0bytes\n", 16) + std::string(70000, 'x');

TEST_P(MinisignTest, GoodSignatureVerifies) {
  const auto status = verify_minisign(key(), kData, keys_->sign(kData, GetParam()));
  EXPECT_TRUE(status.ok()) << status.error().what();
}

TEST_P(MinisignTest, TamperedFileOtherKeyWrongKeyIdAndEditedCommentFail) {
  const auto sig = keys_->sign(kData, GetParam());
  std::string tampered = kData;
  tampered[5] ^= 1;
  EXPECT_FALSE(verify_minisign(key(), tampered, sig).ok());
  EXPECT_FALSE(verify_minisign(key(), kData + "x", sig).ok());

  // Signed by another key: refused on its key id already.
  EXPECT_FALSE(verify_minisign(key(), kData, other_->sign(kData, GetParam())).ok());

  // Another key's signature relabelled with our key id: the signature itself fails.
  {
    auto lines = signature_lines(other_->sign(kData, GetParam()));
    auto raw = *decode_base64(lines[1]);
    const auto ours = key();
    raw.replace(2, 8, reinterpret_cast<const char*>(ours.key_id.data()), 8);
    lines[1] = base64_encode(raw);
    EXPECT_FALSE(verify_minisign(key(), kData, join_lines(lines)).ok());
  }
  // Our signature with a wrong key id.
  {
    auto lines = signature_lines(sig);
    auto raw = *decode_base64(lines[1]);
    raw[2] ^= 1;
    lines[1] = base64_encode(raw);
    const auto status = verify_minisign(key(), kData, join_lines(lines));
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().what().find("different key"), std::string::npos);
  }
  // An edited trusted comment breaks the global signature.
  {
    auto lines = signature_lines(sig);
    lines[2] += " edited";
    const auto status = verify_minisign(key(), kData, join_lines(lines));
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().what().find("trusted comment"), std::string::npos);
  }
  // Not a signature at all.
  EXPECT_FALSE(verify_minisign(key(), kData, "not base64!").ok());
  EXPECT_FALSE(verify_minisign(key(), kData, base64_encode("one line\n")).ok());
}

INSTANTIATE_TEST_SUITE_P(BothForms, MinisignTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Legacy" : "Prehashed"; });

TEST(MinisignPublicKey, RejectsOtherForms) {
  const MinisignKeys keys;
  const auto setting = keys.pubkey_setting();
  EXPECT_EQ(setting.size(), 152u);
  EXPECT_TRUE(parse_minisign_public_key(setting).ok());
  EXPECT_FALSE(parse_minisign_public_key("").ok());
  EXPECT_FALSE(parse_minisign_public_key(setting.substr(0, 100)).ok());
  // The key line alone is not the configured form.
  const auto file = *decode_base64(setting);
  const auto key_line = file.substr(file.find('\n') + 1, 56);
  EXPECT_FALSE(parse_minisign_public_key(key_line).ok());
}

}  // namespace
}  // namespace wendlow::updater
