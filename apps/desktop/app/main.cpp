// The desktop program: everything of its own lives in the core; this only hands `run` the
// GTK/WebKitGTK backend of the shell.
#include "wendlow/desktop/run.hpp"
#include "wendlow/shell/gtk_app.hpp"

int main() { return wendlow::desktop::run(&wendlow::shell::build_gtk_app); }
