#pragma once
// Start-up and the run loop: the program's entry calls `run` and ends with its exit code.
//
// `run`, in order: claims the single instance (a second launch hands over to the running one and
// ends with 0 before anything of its own exists); builds the application context on a thread of
// its own with an 8 MiB stack and waits for it; registers the twelve commands and the setup hook;
// builds the application with the backend; runs the event loop on the calling (main) thread with
// `keep_running_on_close`. The shell creates the window `main` hidden before it calls setup.
//
// Fatal start failures write one line to standard error and end with 101: "unable to create
// thread with 8MiB stack: {why}", "the generated application context failed during its creation:
// {why}", "error while building Wendlow Desktop: {why}", and the shell's line for a failed setup.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "wendlow/desktop/app_context.hpp"
#include "wendlow/desktop/commands.hpp"
#include "wendlow/platform/error.hpp"
#include "wendlow/shell/app.hpp"

namespace wendlow::desktop {

inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;  // 8,388,608
inline constexpr std::string_view kContextThreadName = "wendlow-context";
inline constexpr int kFatalExitCode = 101;

// Builds the AppContext on a thread of its own with an 8 MiB stack. Fails with "unable to create
// thread with 8MiB stack: {why}", or "the generated application context failed during its
// creation: {why}" when building it failed or broke down inside the thread.
Result<AppContext> build_app_context_on_thread(EmbeddedUiFiles files);

// The run-event handler: refuses every exit request that carries no exit code (the last window
// closed), so the application stays in the tray; an exit with a code (the tray's quit) passes.
void keep_running_on_close(shell::App& app, shell::RunEvent& event);

// The window `main`, or nullptr when it does not exist. Main thread.
shell::Window* main_window(shell::App& app);

using BuildApp = std::function<Result<std::unique_ptr<shell::App>>(shell::AppBuilder)>;

struct RunOptions {
  // The shell backend (the GTK one in the program, the fake one in tests).
  BuildApp build_app;
  // The setup hook; it runs once on the main thread after the window `main` was created.
  shell::SetupHook setup;
  // Single instance: false when another instance runs and has been told of this launch. Runs
  // before the application is built; empty: no check.
  std::function<bool()> claim_instance;
  // Called with the built application before its loop starts and with nullptr after it ended
  // (the hand-over of later launches).
  std::function<void(shell::App*)> attach_instance;
  CommandOptions commands;
  // Where the fatal lines go; empty: standard error.
  std::function<void(std::string_view line)> write_error;
};

// Returns the process's exit code: the loop's (0 after the tray's quit), 0 for a second launch,
// or 101 after a fatal start failure.
int run(RunOptions options);

}  // namespace wendlow::desktop
