// The Windows credential store against the real Credential Manager (Wine's, in CI).

#include "wendlow/platform/credential_store.hpp"

// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

#include <gtest/gtest.h>

#include <string>

namespace wendlow::platform {
namespace {

constexpr std::string_view kService = "wendlow-collector";

// Writes a generic credential with raw blob bytes, as another program might.
void write_raw(const std::wstring& target, const std::string& blob) {
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = const_cast<wchar_t*>(target.c_str());
  credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
  credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(blob.data()));
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  ASSERT_TRUE(CredWriteW(&credential, 0)) << GetLastError();
}

TEST(WindowsCredentialStore, StoresReadsReplacesAndDeletes) {
  auto& store = os_credential_store();
  const std::string secret = "wcs_\xC3\xA9t\xC3\xA9-\xF0\x9F\x94\x91-s3cret";
  ASSERT_TRUE(store.write(kService, "org_42", secret));
  ASSERT_TRUE(store.write(kService, "org_43", "other"));
  EXPECT_EQ(store.read(kService, "org_42").value(), secret);

  // The entry is the generic credential "{org}.wendlow-collector" holding UTF-16LE.
  PCREDENTIALW raw = nullptr;
  ASSERT_TRUE(CredReadW(L"org_42.wendlow-collector", CRED_TYPE_GENERIC, 0, &raw));
  EXPECT_EQ(std::wstring(raw->UserName), L"org_42");
  EXPECT_EQ(raw->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
  EXPECT_EQ(std::wstring(raw->Comment).rfind(L"Wendlow Desktop collector ", 0), 0u);
  const std::wstring expected = L"wcs_\u00e9t\u00e9-\U0001F511-s3cret";
  ASSERT_EQ(raw->CredentialBlobSize, expected.size() * 2);
  EXPECT_EQ(std::wstring(reinterpret_cast<wchar_t*>(raw->CredentialBlob), expected.size()),
            expected);
  CredFree(raw);

  ASSERT_TRUE(store.write(kService, "org_42", "replaced"));
  EXPECT_EQ(store.read(kService, "org_42").value(), "replaced");
  EXPECT_EQ(store.read(kService, "org_43").value(), "other");

  EXPECT_EQ(store.remove(kService, "org_42").value(), true);
  EXPECT_EQ(store.read(kService, "org_42").value(), std::nullopt);
  EXPECT_EQ(store.remove(kService, "org_42").value(), false);
  EXPECT_EQ(store.remove(kService, "org_43").value(), true);
}

TEST(WindowsCredentialStore, LimitsAreRefusedBeforeTheStoreIsCalled) {
  auto& store = os_credential_store();
  const std::wstring longest(1280, L'\u00e9');
  std::string longest_utf8;
  for (std::size_t i = 0; i < longest.size(); ++i) longest_utf8 += "\xC3\xA9";
  ASSERT_TRUE(store.write(kService, "org_limit", longest_utf8));
  EXPECT_EQ(store.read(kService, "org_limit").value(), longest_utf8);

  // One code unit more is refused, and the stored secret stays.
  const auto refused = store.write(kService, "org_limit", longest_utf8 + "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().what(),
            "Attribute 'secret' is longer than platform limit of 1280 chars");
  EXPECT_EQ(store.read(kService, "org_limit").value(), longest_utf8);
  ASSERT_TRUE(store.remove(kService, "org_limit").value());

  const std::string long_org(514, 'o');
  const auto too_long = store.write(kService, long_org, "s");
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().what(), "Attribute 'user' is longer than platform limit of 513 chars");
  EXPECT_FALSE(store.read(kService, long_org));
  EXPECT_FALSE(store.remove(kService, long_org));
  // (Wine keeps credentials under registry keys named after the target, which cannot be longer
  // than 255 characters, so the longest accepted names are not stored here.)

  EXPECT_FALSE(store.write(kService, "org", "\xFF"));
  EXPECT_FALSE(store.write(kService, std::string("a\0b", 3), "s"));
  EXPECT_FALSE(store.write(std::string(32767, 's'), "org", "s"));  // the target name's limit
}

TEST(WindowsCredentialStore, BlobsThatDoNotDecodeFailToRead) {
  auto& store = os_credential_store();
  struct Case {
    const char* name;
    std::string blob;
  };
  const Case cases[] = {
      {"odd length", std::string("a\0b\0c", 5)},
      {"unpaired high surrogate", std::string("\x00\xD8x\0", 4)},
      {"unpaired low surrogate", std::string("\x00\xDC", 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_raw(L"org_raw.wendlow-collector", c.blob);
    const auto read = store.read(kService, "org_raw");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().what(), "Data is not UTF-8 encoded");
  }
  write_raw(L"org_raw.wendlow-collector", std::string("o\0k\0", 4));
  EXPECT_EQ(store.read(kService, "org_raw").value(), "ok");
  EXPECT_TRUE(store.remove(kService, "org_raw").value());
}

}  // namespace
}  // namespace wendlow::platform
