#pragma once
// This process as a program that can start itself again: its program file, the arguments it was
// given, and starting a program that outlives it.

#include <filesystem>
#include <string>
#include <vector>

#include "wendlow/platform/error.hpp"

namespace wendlow::platform {

// This process's program file.
Result<std::filesystem::path> current_executable();
// This process's arguments after the program name.
std::vector<std::string> process_arguments();
// Starts `program` with `args` (after its own name) as a process of its own, by argument vector
// (never through a shell); it is not waited for and outlives this process.
Status start_program(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace wendlow::platform
