#pragma once
// One running instance of the program per user.
//
// The first launch holds a per-user lock named after the application identifier and listens on a
// per-user channel; a later launch finds the lock, tells the running instance over the channel
// that it was launched again, and ends. The running instance learns only that a second launch
// happened: whatever the second launch was given is ignored.
//
// Linux: a socket in a private folder under $XDG_RUNTIME_DIR (mode 0700) guarded by a lock file.
// Windows: a `Local\` named mutex and a per-user named pipe.

#include <functional>
#include <memory>
#include <string_view>
#include <variant>

#include "wendlow/platform/error.hpp"

namespace wendlow::platform {

// Held by the running instance; while it lives, every later launch calls `on_second_launch`
// (on a thread of the lock's own, never concurrently with itself). Destroying it releases the lock.
class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
};

// Another instance holds the lock and was told of this launch.
struct AlreadyRunning {};

using InstanceClaim = std::variant<std::unique_ptr<InstanceLock>, AlreadyRunning>;

// Fails only when neither the lock nor the running instance can be reached (no runtime folder,
// a channel that cannot be made): callers then decide whether to run anyway.
Result<InstanceClaim> claim_single_instance(std::string_view identifier,
                                            std::function<void()> on_second_launch);

}  // namespace wendlow::platform
