#pragma once
// Background work of the application (the tray's tasks, the engine, the menu refresh): each task
// runs on a thread of its own and nothing waits for it. Tests register a TaskSpawner as managed
// state to keep the threads and join them.

#include <functional>

namespace wendlow::shell {
class App;
}

namespace wendlow::desktop {

struct TaskSpawner {
  std::function<void(std::function<void()> task)> spawn;
};

// Starts `task` with the application's TaskSpawner, or on a detached thread when none is
// registered. A thread that cannot be started leaves the task undone.
void spawn_task(shell::App& app, std::function<void()> task);

}  // namespace wendlow::desktop
