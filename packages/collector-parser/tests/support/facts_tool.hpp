#pragma once
// Runs the built `facts` tool from a test, directly (no shell), and reads golden files.

#include <string>
#include <vector>

namespace wendlow::parser::testing {

struct ToolRun {
  int exit_code = -1;  // -1 when the tool could not be started or did not exit normally
  std::string out;     // its standard output; standard error is discarded
};

ToolRun run_facts_tool(const std::vector<std::string>& args);

// The whole content of a file; "" when it cannot be read.
std::string read_test_file(const std::string& path);

}  // namespace wendlow::parser::testing
