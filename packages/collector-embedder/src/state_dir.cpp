#include "wendlow/embedder/state_dir.hpp"

#include <system_error>

#include "wendlow/platform/env.hpp"
#include "wendlow/platform/files.hpp"
#include "wendlow/platform/folders.hpp"

namespace wendlow::embedder {
namespace {

bool is_kept_in_db_name(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Bytes of the UTF-8 character that starts with `lead` (1 for a byte that cannot start one).
std::size_t utf8_sequence_length(unsigned char lead) {
  if (lead >= 0xC0 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  return 1;
}

// One "_" per character that is not kept, whatever its encoded length.
std::string sanitize_org_id(std::string_view org_id) {
  std::string out;
  out.reserve(org_id.size());
  std::size_t i = 0;
  while (i < org_id.size()) {
    const auto c = static_cast<unsigned char>(org_id[i]);
    if (is_kept_in_db_name(c)) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    out += '_';
    const std::size_t len = utf8_sequence_length(c);
    std::size_t k = 1;
    while (k < len && i + k < org_id.size() &&
           (static_cast<unsigned char>(org_id[i + k]) & 0xC0) == 0x80) {
      ++k;
    }
    i += k;
  }
  return out;
}

// Creates the folder (with any missing parents); a folder this creates is the user's alone
// (0700), whatever the umask, since it holds the connection record and the cursor databases.
// A folder that exists already is left as it is.
Status create_folder(const std::filesystem::path& folder, const char* what) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const bool existed = fs::is_directory(folder, ec);
  ec.clear();  // a missing folder is what the creation is for
  if (!existed) {
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
    if (!ec) fs::create_directory(folder, ec);
    if (!ec) fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  if (ec) return Error(ec.message()).context(std::string(what) + " " + folder.string());
  return {};
}

}  // namespace

Result<std::filesystem::path> state_dir() {
  if (auto dir = platform::env_path(kStateDirEnv)) return std::move(*dir);
  auto base = platform::roaming_app_data_dir();
  if (!base) {
    return Error("no OS config dir; set WENDLOW_STATE_DIR to choose where the CLI keeps its state");
  }
  return *base / "wendlow";
}

Status ensure_state_dirs(const std::filesystem::path& state_dir) {
  // The empty path is the current folder, which exists.
  if (!state_dir.empty()) {
    if (auto st = create_folder(state_dir, "create state dir"); !st) return st;
  }
  return create_folder(state_dir / "scratch", "create scratch dir");
}

std::filesystem::path cursor_db_path_in(const std::filesystem::path& state_dir,
                                        std::string_view org_id) {
  return state_dir / ("cursors-" + sanitize_org_id(org_id) + ".sqlite3");
}

Result<std::filesystem::path> cursor_db_path(std::string_view org_id) {
  auto dir = state_dir();
  if (!dir) return std::move(dir).error();
  if (auto st = ensure_state_dirs(*dir); !st) return std::move(st).error();
  return cursor_db_path_in(*dir, org_id);
}

Status remove_if_exists(const std::filesystem::path& path) {
  auto removed = platform::remove_file_if_exists(path);
  if (!removed) return std::move(removed).error().context("remove " + path.string());
  return {};
}

}  // namespace wendlow::embedder
