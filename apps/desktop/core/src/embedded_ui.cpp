#include "wendlow/desktop/embedded_ui.hpp"

#include <algorithm>

namespace wendlow::desktop {
namespace generated {
// From the sources that embed_file.cmake writes at build time.
extern const std::uint8_t kIndexHtml[];
extern const std::size_t kIndexHtmlSize;
extern const std::uint8_t kMainJs[];
extern const std::size_t kMainJsSize;
extern const char kMainJsHash[];
}  // namespace generated

std::string_view compiled_script_hash() { return generated::kMainJsHash; }

EmbeddedUiFiles EmbeddedUiFiles::compiled_in() {
  return EmbeddedUiFiles(
      {
          {"/index.html", {generated::kIndexHtml, generated::kIndexHtmlSize}},
          {"/main.js", {generated::kMainJs, generated::kMainJsSize}},
      },
      {{CspHashKind::kScript, std::string(compiled_script_hash())}},
      // The page has no inline script; its one style element is admitted by a nonce.
      {{"/index.html", {}}});
}

EmbeddedUiFiles::EmbeddedUiFiles(
    std::vector<EmbeddedFile> files, std::vector<CspHash> global_hashes,
    std::vector<std::pair<std::string_view, std::vector<CspHash>>> page_hashes)
    : files_(std::move(files)),
      global_hashes_(std::move(global_hashes)),
      page_hashes_(std::move(page_hashes)) {}

std::optional<std::string> EmbeddedUiFiles::get(std::string_view key) const {
  const auto it = std::find_if(files_.begin(), files_.end(),
                               [&](const EmbeddedFile& f) { return f.key == key; });
  if (it == files_.end()) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(it->bytes.data()), it->bytes.size());
}

std::vector<CspHash> EmbeddedUiFiles::csp_hashes(std::string_view page_key) const {
  std::vector<CspHash> out = global_hashes_;
  for (const auto& [key, hashes] : page_hashes_) {
    if (key == page_key) out.insert(out.end(), hashes.begin(), hashes.end());
  }
  return out;
}

}  // namespace wendlow::desktop
