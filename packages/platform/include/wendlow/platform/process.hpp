#pragma once
// Runs an outside program to completion and captures its standard output.
//
// The program is started directly from an argument vector (never through a shell); a bare program
// name is looked up on PATH as the system's exec would. Standard input is closed (reads see end of
// file), standard error is discarded. The program runs in a process group of its own: when the time
// limit passes before it has exited and closed its output, the whole group is killed and the
// program is reaped, so no process of the run is left behind.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "wendlow/platform/error.hpp"

namespace wendlow::platform {

struct ProcessSpec {
  std::string program;            // a path, or a bare name looked up on PATH
  std::vector<std::string> args;  // the arguments after the program name
  // The folder the program starts in; none keeps the caller's. A folder that cannot be entered
  // makes the start fail.
  std::optional<std::string> working_dir;
  // Measured from the start of the call; covers the exit and the reading of the whole output.
  std::chrono::milliseconds time_limit{5000};
  // Environment variables whose names start with one of these are left out of the program's
  // environment (e.g. "WENDLOW_", so a child never sees the collector secret).
  std::vector<std::string> drop_env_prefixes;
};

struct ProcessResult {
  std::optional<int> exit_code;    // the exit code when the program exited by itself
  std::optional<int> term_signal;  // the signal that ended it otherwise
  // The limit passed first: the process group was killed, the output may be incomplete.
  bool timed_out = false;
  std::string output;  // everything read from standard output

  // Exited by itself with code 0 within the limit.
  bool succeeded() const { return !timed_out && exit_code == 0; }
};

// Fails when the program cannot be started (not found, not executable, working folder missing, a
// text holding a NUL byte) or its output or status cannot be read; a process already started is
// killed and reaped before such a failure returns.
Result<ProcessResult> run_process(const ProcessSpec& spec);

// The absolute path of the program `name` from the absolute entries of PATH, in order; relative
// entries and the current folder are never searched, so a folder the program is run in cannot
// supply its own copy. Windows: `name` + ".exe" only (never a .bat or .cmd). Fails when no entry
// holds it.
Result<std::filesystem::path> resolve_program(std::string_view name);

}  // namespace wendlow::platform
