#pragma once
// The state directory: the folder that holds "connection.json", the "scratch" folder and one
// cursor database per organisation. Resolved on every call; nothing is cached.

#include <filesystem>
#include <string_view>

#include "wendlow/platform/error.hpp"

namespace wendlow::embedder {

inline constexpr std::string_view kStateDirEnv = "WENDLOW_STATE_DIR";

// `WENDLOW_STATE_DIR` whenever it is set (any value, the empty one included, taken unchanged),
// else the roaming application-data folder joined with "wendlow". Creates nothing. Fails with
// "no OS config dir; set WENDLOW_STATE_DIR to choose where the CLI keeps its state".
Result<std::filesystem::path> state_dir();

// Creates the state directory and its "scratch" folder with all missing parents; existing
// folders are fine and the empty path is taken as the current folder. Fails with
// "create state dir {path}" or "create scratch dir {path}" over the OS error.
Status ensure_state_dirs(const std::filesystem::path& state_dir);

// state_dir / "cursors-{org}.sqlite3", where every character of the organisation id other than an
// ASCII letter, an ASCII digit or "-" becomes one "_". Pure; creates nothing.
std::filesystem::path cursor_db_path_in(const std::filesystem::path& state_dir,
                                        std::string_view org_id);

// `state_dir`, `ensure_state_dirs`, then `cursor_db_path_in`; the first failure unchanged.
Result<std::filesystem::path> cursor_db_path(std::string_view org_id);

// Deletes a file; one that does not exist counts as deleted. Fails with "remove {path}".
Status remove_if_exists(const std::filesystem::path& path);

}  // namespace wendlow::embedder
