#pragma once
// settings.json in the application-data folder: whether the user asked for syncing and whether a
// first clean sync cycle has completed. The sync engine is the only reader and writer.
//
// Written form, exactly (four lines, no line feed after the last):
//   {
//     "syncing": true,
//     "backfilled": false
//   }
// Read strictly: a JSON object (the two keys take booleans, a missing one is false, other keys are
// skipped whatever they hold, a key given twice fails) or an array of at most two booleans, with
// JSON whitespace around the tokens and nothing else; a byte-order mark, an empty file or any
// other top-level value fails, and so does a number whose exponent is beyond the 32-bit range
// (the JSON parser's limit). Faults are Json with the reader's own texts.

#include <filesystem>
#include <string>
#include <string_view>

#include "wendlow/desktop/app_data_error.hpp"

namespace wendlow::desktop {

// The file's name in the application-data folder.
inline constexpr std::string_view kSettingsFileName = "settings.json";

struct Settings {
  bool syncing = false;
  bool backfilled = false;
  bool operator==(const Settings&) const = default;
};

// The written form of `settings`.
std::string settings_json(const Settings& settings);

// Decodes the bytes of a settings file; a fault is Json.
AppDataResult<Settings> parse_settings(std::string_view bytes);

// The record in the file; the default record when the file or a folder on its path does not
// exist. Io when it cannot be read, Json when it does not decode.
AppDataResult<Settings> read_settings_file(const std::filesystem::path& path);

// Replaces the file with the written form: "settings.json.tmp" beside it is written, flushed to
// stable storage and renamed over the file, and the folder is flushed, so after a crash the file
// holds either the old or the new record, never an empty one. Creates no folder. Io on failure;
// the previous file then stays as it was.
AppDataResult<void> write_settings_file(const std::filesystem::path& path,
                                        const Settings& settings);

// The temporary file of a write: the same folder, the extension "json" replaced by "json.tmp".
std::filesystem::path settings_temp_path(const std::filesystem::path& path);

}  // namespace wendlow::desktop
