// The Windows process runner, with a small program of our own as the child (see
// support/test_child.cpp): it reports how it was started, waits and starts children.

#include "wendlow/platform/process.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "wendlow/platform/testing/scoped_env.hpp"
#include "wendlow/platform/testing/temp_dir.hpp"

namespace wendlow::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

fs::path test_child() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path() / "wendlow_test_child.exe";
}

ProcessSpec child(std::vector<std::string> args, std::chrono::milliseconds limit = 5000ms) {
  return ProcessSpec{test_child().string(), std::move(args), std::nullopt, limit, {}};
}

bool is_running(DWORD pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return false;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

TEST(RunProcess, CompletedRuns) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string output;
  };
  const Case cases[] = {
      {"exit code", {"exit", "3"}, 3, "x"},
      {"stdin at its end, stderr on NUL, no console window",
       {"stdio"},
       0,
       "stdin at end\nstderr is a device\nno console window\n"},
      {"arguments reach the program verbatim",
       {"args", "a b", "%PATH%", "*", "'q'", "say \"hi\"", "tab\there", "caf\xC3\xA9", "&|<>^"},
       0,
       "a b|%PATH%|*|'q'|say \"hi\"|tab\there|caf\xC3\xA9|&|<>^|"},
      {"backslashes before quotes and at the end",
       {"args", "C:\\dir\\", "a\\\\\"b", "x\\", "\\\\server\\share", "\\\"", "end \\\\"},
       0,
       "C:\\dir\\|a\\\\\"b|x\\|\\\\server\\share|\\\"|end \\\\|"},
      {"empty arguments are kept", {"args", "", "x", ""}, 0, "|x||"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run_process(child(c.args));
    ASSERT_TRUE(result.ok()) << result.error().what();
    EXPECT_FALSE(result->timed_out);
    EXPECT_EQ(result->exit_code, c.exit_code);
    EXPECT_EQ(result->output, c.output);
    EXPECT_EQ(result->succeeded(), c.exit_code == 0);
  }
}

TEST(RunProcess, OutputLargerThanThePipeIsReadWhole) {
  auto result = run_process(child({"big", "300000"}));
  ASSERT_TRUE(result.ok()) << result.error().what();
  EXPECT_TRUE(result->succeeded());
  EXPECT_EQ(result->output, std::string(300000, 'z'));
}

TEST(RunProcess, StartsInTheWorkingDirectory) {
  TempDir dir;
  auto spec = child({"cwd"});
  spec.working_dir = dir.path().string();
  auto result = run_process(spec);
  ASSERT_TRUE(result.ok()) << result.error().what();
  EXPECT_TRUE(fs::equivalent(fs::path(result->output), dir.path())) << result->output;
}

TEST(RunProcess, DropsVariablesByPrefixWhateverTheirCase) {
  ScopedEnv secret("WENDLOW_COLLECTOR_SECRET", "s3cret");
  ScopedEnv lower("wendlow_lower", "x");
  ScopedEnv kept("WENDLOWISH", "kept");
  auto spec = child({"env", "WENDLOW_COLLECTOR_SECRET", "wendlow_lower", "WENDLOWISH", "PATH"});
  spec.drop_env_prefixes = {"WENDLOW_"};
  auto result = run_process(spec);
  ASSERT_TRUE(result.ok()) << result.error().what();
  std::istringstream lines(result->output);
  std::string line;
  std::vector<std::string> values;
  while (std::getline(lines, line)) values.push_back(line);
  ASSERT_EQ(values.size(), 4u) << result->output;
  EXPECT_EQ(values[0], "-");
  EXPECT_EQ(values[1], "-");
  EXPECT_EQ(values[2], "kept");
  EXPECT_NE(values[3], "-");

  spec.drop_env_prefixes.clear();
  result = run_process(spec);
  ASSERT_TRUE(result.ok()) << result.error().what();
  EXPECT_EQ(result->output.substr(0, 9), "s3cret\nx\n");
}

TEST(RunProcess, StartFailures) {
  TempDir dir;
  std::ofstream(dir.path() / "tool.bat") << "@echo off\r\necho ran\r\n";
  std::ofstream(dir.path() / "tool.CMD") << "@echo off\r\necho ran\r\n";
  struct Case {
    const char* name;
    ProcessSpec spec;
  };
  const Case cases[] = {
      {"program missing", {(dir.path() / "missing.exe").string(), {}, {}, 5000ms, {}}},
      {"a batch file", {(dir.path() / "tool.bat").string(), {}, {}, 5000ms, {}}},
      {"a command file", {(dir.path() / "tool.CMD").string(), {}, {}, 5000ms, {}}},
      {"bare name not on PATH", {"wendlow-no-such-program", {}, {}, 5000ms, {}}},
      {"working folder missing",
       {test_child().string(), {"cwd"}, (dir.path() / "gone").string(), 5000ms, {}}},
      {"empty working folder text", {test_child().string(), {"cwd"}, std::string(), 5000ms, {}}},
      {"NUL in an argument", {test_child().string(), {std::string("a\0b", 3)}, {}, 5000ms, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(run_process(c.spec).ok());
  }
}

// A program still running at its limit is killed with every process it started.
TEST(RunProcess, LimitKillsTheWholeTree) {
  struct Case {
    const char* name;
    const char* mode;
    std::optional<int> exit_code;
    std::string output;
  };
  const Case cases[] = {
      {"hanging program and its child", "hang", std::nullopt, "partial\n"},
      // The program itself ends, but a child it left behind holds the output open.
      {"output held open by a child", "leave", 0, "done\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto ids_file = dir.path() / "ids";
    const auto started = std::chrono::steady_clock::now();
    auto result = run_process(child({c.mode, ids_file.string()}, 1500ms));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(result.ok()) << result.error().what();
    EXPECT_TRUE(result->timed_out);
    EXPECT_FALSE(result->succeeded());
    EXPECT_EQ(result->exit_code, c.exit_code);
    EXPECT_EQ(result->output, c.output);
    EXPECT_LT(took, 10s);

    DWORD program = 0, grandchild = 0;
    std::ifstream(ids_file) >> program >> grandchild;
    ASSERT_NE(program, 0u);
    ASSERT_NE(grandchild, 0u);
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
      gone = !is_running(program) && !is_running(grandchild);
      if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone);
  }
}

TEST(ResolveProgram, TakesTheExeFromAbsolutePathEntriesOnly) {
  TempDir dir;
  const auto relative = dir.path() / "relative";
  const auto batch_only = dir.path() / "batch only";
  const auto with_blank = dir.path() / "with blank";
  for (const auto& folder : {relative, batch_only, with_blank}) fs::create_directory(folder);
  fs::copy_file(test_child(), relative / "git.exe");
  std::ofstream(batch_only / "git.bat") << "@echo off\r\n";
  std::ofstream(batch_only / "git.cmd") << "@echo off\r\n";
  fs::copy_file(test_child(), with_blank / "git.exe");
  fs::create_directory(dir.path() / "folder.exe");

  // The current folder holds a git.exe as well; it must never be found.
  wchar_t old_cwd[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, old_cwd);
  ASSERT_TRUE(SetCurrentDirectoryW(relative.c_str()));
  const std::string rel_entry = "relative";
  {
    ScopedEnv path("PATH", rel_entry + ";" + batch_only.string() + ";;\"" + with_blank.string() +
                               "\";" + relative.string());
    auto found = resolve_program("git");
    ASSERT_TRUE(found.ok()) << found.error().what();
    EXPECT_EQ(*found, with_blank / "git.exe");

    auto ran = run_process({"git", {"args", "via PATH"}, {}, 5000ms, {}});
    ASSERT_TRUE(ran.ok()) << ran.error().what();
    EXPECT_EQ(ran->output, "via PATH|");
  }
  {
    ScopedEnv path("PATH", rel_entry + ";" + batch_only.string() + ";.");
    EXPECT_FALSE(resolve_program("git").ok());
    EXPECT_FALSE(run_process({"git", {"args"}, {}, 5000ms, {}}).ok());
  }
  {
    ScopedEnv path("PATH", dir.path().string());
    EXPECT_FALSE(resolve_program("folder").ok());  // a folder named folder.exe is no program
  }
  {
    ScopedEnv path(std::string("PATH"), std::nullopt);
    EXPECT_FALSE(resolve_program("git").ok());
  }
  EXPECT_FALSE(resolve_program("sub\\git").ok());
  SetCurrentDirectoryW(old_cwd);
}

}  // namespace
}  // namespace wendlow::platform
