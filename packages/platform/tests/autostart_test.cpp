// The XDG autostart entry: where it goes, what its Exec line holds, and turning it on and off.
#if defined(__linux__)

#include "wendlow/platform/autostart.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "linux/desktop_entry.hpp"
#include "wendlow/platform/files.hpp"
#include "wendlow/platform/testing/scoped_env.hpp"
#include "wendlow/platform/testing/temp_dir.hpp"

namespace wendlow::platform {
namespace {

namespace fs = std::filesystem;

struct Fixture {
  testing::TempDir tmp;
  testing::ScopedEnv config{"XDG_CONFIG_HOME", tmp.path().string()};
  fs::path entry = tmp.path() / "autostart" / "dev.wendlow.test.desktop";

  std::unique_ptr<Autostart> autostart(fs::path program = "/opt/wendlow/wendlow-desktop") {
    return system_autostart({"dev.wendlow.test", "Wendlow Desktop", std::move(program)});
  }
  std::string entry_text() const { return read_file_if_exists(entry)->value_or(""); }
};

// The program path as a launcher would read it back from the written entry.
std::vector<std::string> exec_args_of(const std::string& file) {
  auto exec = desktop_entry::find_value(file, "Exec");
  if (!exec) return {"<no Exec line>"};
  auto args = desktop_entry::parse_exec(*exec);
  if (!args) return {"<malformed Exec line: " + *exec + ">"};
  return *args;
}

TEST(Autostart, EnableWritesAnEntryThatStartsTheProgram) {
  Fixture f;
  auto autostart = f.autostart();
  EXPECT_EQ(*autostart->is_enabled(), false);
  ASSERT_TRUE(autostart->enable());
  EXPECT_EQ(*autostart->is_enabled(), true);
  const std::string text = f.entry_text();
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nName=Wendlow Desktop\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=\"/opt/wendlow/wendlow-desktop\"\n"), std::string::npos) << text;
  // Enabling again replaces the entry; nothing is left beside it.
  ASSERT_TRUE(autostart->enable());
  EXPECT_EQ(std::distance(fs::directory_iterator(f.entry.parent_path()), fs::directory_iterator()),
            1);
}

TEST(Autostart, ExecLineRoundTripsAwkwardProgramPaths) {
  const std::vector<std::string> paths = {
      "/home/a user/My Apps/wendlow-desktop",
      "/opt/it's \"quoted\"/wendlow",
      "/opt/back\\slash/$HOME/`cmd`/100%/x",
      "/opt/tab\there/new\nline/semi;colon&amp|pipe",
      "/opt/ünïcödé/программа",
  };
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    Fixture f;
    ASSERT_TRUE(f.autostart(path)->enable());
    const std::string text = f.entry_text();
    EXPECT_EQ(exec_args_of(text), std::vector<std::string>{path}) << text;
    // Every key stays on one line: the file has exactly its fixed number of lines.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7) << text;
  }
}

TEST(Autostart, DisableRemovesTheEntryAndMissingIsFine) {
  Fixture f;
  auto autostart = f.autostart();
  ASSERT_TRUE(autostart->disable());
  ASSERT_TRUE(autostart->enable());
  ASSERT_TRUE(autostart->disable());
  EXPECT_FALSE(fs::exists(f.entry));
  EXPECT_EQ(*autostart->is_enabled(), false);
}

TEST(Autostart, EntriesSwitchedOffByTheDesktopAreNotEnabled) {
  for (const std::string line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    Fixture f;
    fs::create_directories(f.entry.parent_path());
    std::ofstream(f.entry) << "[Desktop Entry]\nType=Application\nExec=/x\n" << line << "\n";
    EXPECT_EQ(*f.autostart()->is_enabled(), false) << line;
  }
}

TEST(Autostart, FallsBackToDotConfigInTheHomeFolder) {
  testing::TempDir home;
  testing::ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt);
  testing::ScopedEnv home_env("HOME", home.path().string());
  auto autostart = system_autostart({"dev.wendlow.test", "Wendlow Desktop", "/opt/w"});
  ASSERT_TRUE(autostart->enable());
  EXPECT_TRUE(fs::exists(home.path() / ".config" / "autostart" / "dev.wendlow.test.desktop"));
}

TEST(Autostart, FailuresAreReported) {
  Fixture f;
  // A folder where the entry should be: it can be neither read nor replaced.
  fs::create_directories(f.entry);
  auto autostart = f.autostart();
  auto state = autostart->is_enabled();
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().what(), "read " + f.entry.string() + ": Is a directory");
  EXPECT_FALSE(autostart->enable());
  EXPECT_FALSE(autostart->disable());
  // A relative program path or an identifier that names another folder is refused.
  EXPECT_FALSE(f.autostart("wendlow-desktop")->enable());
  EXPECT_FALSE(system_autostart({"../escape", "W", "/opt/w"})->enable());
}

TEST(DesktopEntry, ExecParsingRefusesMalformedLines) {
  for (const std::string value : {"\"open", "a;b", "%f", "\"\\q\"", "trailing\\"}) {
    EXPECT_EQ(desktop_entry::parse_exec(value), std::nullopt) << value;
  }
  EXPECT_EQ(*desktop_entry::parse_exec("/usr/bin/x  \"a b\" 50%%"),
            (std::vector<std::string>{"/usr/bin/x", "a b", "50%"}));
}

}  // namespace
}  // namespace wendlow::platform

#endif
