#pragma once
// The window's UI files, compiled into the program from apps/desktop/ui/, with the hashes that
// the content security policy needs. Keys are the files' paths below the UI folder with a leading
// "/": "/index.html" and "/main.js". The table is read-only; every look-up returns a fresh copy.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wendlow/shell/assets.hpp"

namespace wendlow::desktop {

using shell::CspHash;
using shell::CspHashKind;

struct EmbeddedFile {
  std::string_view key;
  std::span<const std::uint8_t> bytes;  // as stored in the program
};

// The script hash the build computed: SHA-256 over the script's text after every CR LF pair was
// turned into LF, e.g. "'sha256-…='" (53 characters).
std::string_view compiled_script_hash();

// The shell serves these files (shell::serve_asset) with the page's hashes and a fresh nonce
// per load; the stored page carries shell::kStyleNoncePlaceholder as its style element's nonce.
class EmbeddedUiFiles final : public shell::AssetProvider {
 public:
  // The table the build made from apps/desktop/ui/.
  static EmbeddedUiFiles compiled_in();
  // A table over other files (tests and tools); `global_hashes` go with every page, and
  // `page_hashes` lists each page's own inline hashes.
  EmbeddedUiFiles(std::vector<EmbeddedFile> files, std::vector<CspHash> global_hashes,
                  std::vector<std::pair<std::string_view, std::vector<CspHash>>> page_hashes);

  // Does nothing; the table needs no preparation.
  void prepare() const {}
  // The file's bytes in a new buffer, none for a key that is not in the table (keys are exact:
  // "index.html" without the "/" is not one).
  std::optional<std::string> get(std::string_view key) const override;
  // Every file, key and stored bytes.
  const std::vector<EmbeddedFile>& files() const { return files_; }
  // The hashes for every page, then the page's own ones (none for a key without an entry).
  std::vector<CspHash> csp_hashes(std::string_view page_key) const override;

 private:
  std::vector<EmbeddedFile> files_;
  std::vector<CspHash> global_hashes_;
  std::vector<std::pair<std::string_view, std::vector<CspHash>>> page_hashes_;
};

}  // namespace wendlow::desktop
