#include "wendlow/embedder/connection.hpp"

#include "connection_json.hpp"
#include "wendlow/embedder/state_dir.hpp"
#include "wendlow/platform/files.hpp"

namespace wendlow::embedder {
namespace {

std::filesystem::path record_path(const std::filesystem::path& state_dir) {
  return state_dir / "connection.json";
}

}  // namespace

Result<std::optional<Connection>> load_connection(const std::filesystem::path& state_dir) {
  const auto path = record_path(state_dir);
  auto content = platform::read_file_if_exists(path);
  if (!content) return std::move(content).error().context("read " + path.string());
  if (!*content) return std::optional<Connection>();
  auto record = parse_connection_json(**content);
  if (!record) return std::move(record).error().context("parse " + path.string());
  return std::optional<Connection>(std::move(*record));
}

Status save_connection(const std::filesystem::path& state_dir, const Connection& connection) {
  const auto path = record_path(state_dir);
  auto text = write_connection_json(connection);
  if (!text) return std::move(text).error().context("serialize connection");
  if (auto st = platform::replace_file_atomically(path, *text); !st) {
    return std::move(st).error().context("write " + path.string());
  }
  // The record is the user's alone (0600), whatever the umask; its folder is 0700 already, so
  // nobody else could reach it in between.
  std::error_code ec;
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
      std::filesystem::perm_options::replace, ec);
  if (ec) return Error(ec.message()).context("write " + path.string());
  return {};
}

Status delete_connection(const std::filesystem::path& state_dir) {
  return remove_if_exists(record_path(state_dir));
}

}  // namespace wendlow::embedder
