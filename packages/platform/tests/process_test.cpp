#include "wendlow/platform/process.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace wendlow::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "wendlow-process-XXXXXX").string();
    path_ = fs::path(::mkdtemp(pattern.data()));
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A process is running when it exists and is not a zombie waiting to be reaped.
bool is_running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  const char state = stat[close + 2];
  return state != 'Z' && state != 'X';
}

// SIGKILL reaches other processes asynchronously; give it a moment to land.
bool stops_running(pid_t pid) {
  for (int i = 0; i < 500 && is_running(pid); ++i) std::this_thread::sleep_for(10ms);
  return !is_running(pid);
}

ProcessSpec shell(std::string script) {
  return ProcessSpec{"sh", {"-c", std::move(script)}, std::nullopt, 5000ms, {}};
}

TEST(RunProcess, CompletedRuns) {
  struct Case {
    const char* name;
    ProcessSpec spec;
    std::optional<int> exit_code;
    std::optional<int> term_signal;
    std::string output;
  };
  const Case cases[] = {
      {"stdout kept, stderr dropped", shell("printf 'a b'; echo oops >&2"), 0, {}, "a b"},
      {"exit code", shell("echo x; exit 3"), 3, {}, "x\n"},
      {"ended by a signal", shell("kill -TERM $$"), {}, 15, ""},
      {"stdin is /dev/null",
       {"readlink", {"/proc/self/fd/0"}, {}, 5000ms, {}},
       0,
       {},
       "/dev/null\n"},
      {"stderr is /dev/null",
       {"readlink", {"/proc/self/fd/2"}, {}, 5000ms, {}},
       0,
       {},
       "/dev/null\n"},
      {"arguments reach the program verbatim",
       {"printf", {"%s|", "a b", "$HOME", "*", "'q'"}, {}, 5000ms, {}},
       0,
       {},
       "a b|$HOME|*|'q'|"},
      {"an empty argument is kept", {"printf", {"[%s]", ""}, {}, 5000ms, {}}, 0, {}, "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run_process(c.spec);
    ASSERT_TRUE(result.ok()) << result.error().what();
    EXPECT_FALSE(result->timed_out);
    EXPECT_EQ(result->exit_code, c.exit_code);
    EXPECT_EQ(result->term_signal, c.term_signal);
    EXPECT_EQ(result->output, c.output);
    EXPECT_EQ(result->succeeded(), c.exit_code == 0);
  }
}

TEST(RunProcess, OutputLargerThanThePipeIsReadWhole) {
  auto result = run_process({"head", {"-c", "300000", "/dev/zero"}, {}, 5000ms, {}});
  ASSERT_TRUE(result.ok()) << result.error().what();
  EXPECT_TRUE(result->succeeded());
  EXPECT_EQ(result->output.size(), 300000u);
}

TEST(RunProcess, StartsInTheWorkingDirectory) {
  TempDir dir;
  auto result = run_process({"pwd", {"-P"}, dir.path().string(), 5000ms, {}});
  ASSERT_TRUE(result.ok()) << result.error().what();
  EXPECT_EQ(result->output, fs::canonical(dir.path()).string() + "\n");
}

TEST(RunProcess, BareNamesAreLookedUpOnPath) {
  TempDir dir;
  const fs::path tool = dir.path() / "wendlow-probe-tool";
  std::ofstream(tool) << "#!/bin/sh\necho found \"$@\"\n";
  fs::permissions(tool, fs::perms::owner_all);

  const std::string old_path = ::getenv("PATH");
  ::setenv("PATH", (dir.path().string() + ":" + old_path).c_str(), 1);
  auto found = run_process({"wendlow-probe-tool", {"it"}, {}, 5000ms, {}});
  ::setenv("PATH", old_path.c_str(), 1);
  auto missing = run_process({"wendlow-probe-tool", {}, {}, 5000ms, {}});

  ASSERT_TRUE(found.ok()) << found.error().what();
  EXPECT_EQ(found->output, "found it\n");
  EXPECT_FALSE(missing.ok());
}

TEST(RunProcess, StartFailures) {
  TempDir dir;
  struct Case {
    const char* name;
    ProcessSpec spec;
  };
  const Case cases[] = {
      {"program missing", {"/nonexistent/wendlow-no-such-program", {}, {}, 5000ms, {}}},
      {"working folder missing", {"pwd", {}, (dir.path() / "gone").string(), 5000ms, {}}},
      {"empty working folder text", {"pwd", {}, std::string(), 5000ms, {}}},
      {"NUL in an argument", {"printf", {std::string("a\0b", 3)}, {}, 5000ms, {}}},
      {"NUL in the working folder",
       {"pwd", {}, dir.path().string() + std::string("\0x", 2), 5000ms, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run_process(c.spec);
    EXPECT_FALSE(result.ok());
  }
}

// A program still running at its limit is killed with everything it started, and reaped.
TEST(RunProcess, LimitKillsTheWholeGroupAndReaps) {
  struct Case {
    const char* name;
    const char* script;  // writes its own pid to "leader" and a child's pid to "child"
    std::optional<int> exit_code;
    std::string output;
  };
  const Case cases[] = {
      {"hanging program", "echo $$ > leader; echo partial; sleep 30 & echo $! > child; wait",
       std::nullopt, "partial\n"},
      // The program itself ends, but a child it left behind holds the output open.
      {"output held open by a child", "echo $$ > leader; sleep 30 & echo $! > child; echo done", 0,
       "done\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto result = run_process({"sh", {"-c", c.script}, dir.path().string(), 1500ms, {}});
    ASSERT_TRUE(result.ok()) << result.error().what();
    EXPECT_TRUE(result->timed_out);
    EXPECT_FALSE(result->succeeded());
    EXPECT_EQ(result->exit_code, c.exit_code);
    EXPECT_EQ(result->output, c.output);

    const pid_t leader = std::stoi(read_text(dir.path() / "leader"));
    const pid_t child = std::stoi(read_text(dir.path() / "child"));
    // Reaped: not even a zombie is left of the program itself.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(leader)));
    EXPECT_TRUE(stops_running(child));
  }
}

TEST(ResolveProgram, AbsolutePathEntriesOnly) {
  TempDir dir;
  fs::create_directories(dir.path() / "rel");
  fs::create_directories(dir.path() / "abs");
  for (const auto& where : {dir.path() / "rel" / "wendlow-probe", dir.path() / "wendlow-probe",
                            dir.path() / "abs" / "wendlow-probe"}) {
    std::ofstream(where) << "#!/bin/sh\n";
    fs::permissions(where, fs::perms::owner_all);
  }
  std::ofstream(dir.path() / "abs" / "not-executable") << "x";
  const auto cwd = fs::current_path();
  fs::current_path(dir.path());
  const std::string old_path = ::getenv("PATH");
  ::setenv("PATH", ("rel::.:" + (dir.path() / "abs").string()).c_str(), 1);
  auto found = resolve_program("wendlow-probe");
  auto not_executable = resolve_program("not-executable");
  ::setenv("PATH", "rel:.", 1);
  auto relative_only = resolve_program("wendlow-probe");
  ::setenv("PATH", old_path.c_str(), 1);
  fs::current_path(cwd);
  ASSERT_TRUE(found) << found.error().what();
  EXPECT_EQ(*found, dir.path() / "abs" / "wendlow-probe");
  EXPECT_FALSE(not_executable);
  EXPECT_FALSE(relative_only);
  EXPECT_FALSE(resolve_program("a/b"));
}

TEST(RunProcess, DroppedEnvironmentPrefixes) {
  ::setenv("WENDLOW_PROBE_SECRET", "s3cret", 1);
  ::setenv("KEEP_PROBE", "kept", 1);
  ProcessSpec spec = shell("env");
  spec.drop_env_prefixes = {"WENDLOW_"};
  auto result = run_process(spec);
  ::unsetenv("WENDLOW_PROBE_SECRET");
  ::unsetenv("KEEP_PROBE");
  ASSERT_TRUE(result.ok()) << result.error().what();
  EXPECT_EQ(result->output.find("WENDLOW_"), std::string::npos);
  EXPECT_NE(result->output.find("KEEP_PROBE=kept"), std::string::npos);
}

}  // namespace
}  // namespace wendlow::platform
