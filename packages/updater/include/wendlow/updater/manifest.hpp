#pragma once
// The release manifest: {"version", "notes"?, "pub_date"?, "platforms"? | "url" + "signature"}.

#include <string>
#include <string_view>
#include <vector>

#include "wendlow/platform/error.hpp"
#include "wendlow/updater/semver.hpp"

namespace wendlow::updater {

struct Release {
  Version version;
  std::string version_text;  // as the manifest writes it
  std::string url;
  std::string signature;  // Base64 text of the minisign signature file
};

// The platform keys to look the release up under, in order: "<os>-x86_64-<installer kind>" then
// "<os>-x86_64", with <os> "windows" on Windows and "linux" elsewhere.
std::vector<std::string> platform_keys(std::string_view installer_kind);

// A manifest whose `version` is not a semantic version, whose `pub_date` is present but not an
// RFC 3339 date-time, or which is not a JSON object is unreadable.
Result<Version> read_manifest_version(std::string_view body, std::string& version_text);

// The whole release: the version as above, and the `url` and `signature` of the first platform key
// that has an entry in `platforms`, or the top-level pair for a manifest without `platforms`.
Result<Release> read_manifest(std::string_view body, const std::vector<std::string>& keys);

// Whether `text` is an RFC 3339 date-time ("2025-03-04T05:06:07Z", fractions and offsets allowed).
bool is_rfc3339_date_time(std::string_view text);

}  // namespace wendlow::updater
