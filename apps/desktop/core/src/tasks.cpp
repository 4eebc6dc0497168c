#include "wendlow/desktop/tasks.hpp"

#include <system_error>
#include <thread>

#include "wendlow/shell/app.hpp"

namespace wendlow::desktop {

void spawn_task(shell::App& app, std::function<void()> task) {
  if (auto spawner = app.state<TaskSpawner>(); spawner && spawner->spawn) {
    spawner->spawn(std::move(task));
    return;
  }
  try {
    std::thread(std::move(task)).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the action is dropped, as a task that never ran.
  }
}

}  // namespace wendlow::desktop
