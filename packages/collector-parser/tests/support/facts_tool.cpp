#include "support/facts_tool.hpp"

#include <chrono>
#include <fstream>
#include <sstream>

#include "wendlow/platform/process.hpp"

namespace wendlow::parser::testing {

ToolRun run_facts_tool(const std::vector<std::string>& args) {
#ifdef _WIN32
  const std::string tool = WENDLOW_BINARY_DIR "/tools/facts.exe";
#else
  const std::string tool = WENDLOW_BINARY_DIR "/tools/facts";
#endif
  platform::ProcessSpec spec;
  spec.program = tool;
  spec.args = args;
  spec.time_limit = std::chrono::seconds(60);
  ToolRun run;
  auto result = platform::run_process(spec);
  if (!result.ok()) return run;
  if (result->exit_code && !result->timed_out) run.exit_code = *result->exit_code;
  run.out = std::move(result->output);
  return run;
}

std::string read_test_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace wendlow::parser::testing
