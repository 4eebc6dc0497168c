#pragma once
// The desktop program's whole run: the single instance, the context, the system's shell backend
// with its tray, the setup hook (with `setup_options`), the event loop; ends the process with the
// loop's exit code. The program's entry passes the real machine (no options).

#include "wendlow/desktop/setup.hpp"

[[noreturn]] void run_desktop_program(wendlow::desktop::SetupOptions setup_options);
