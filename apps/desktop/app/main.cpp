// The desktop program: everything of its own lives in the core; this only hands `run` the
// GTK/WebKitGTK backend of the shell.
#include <utility>

#include "wendlow/desktop/run.hpp"
#include "wendlow/shell/gtk_app.hpp"

int main() {
  wendlow::desktop::RunOptions options;
  options.build_app = &wendlow::shell::build_gtk_app;
  return wendlow::desktop::run(std::move(options));
}
