#pragma once
// A thread with a stack size of our choosing, which std::thread cannot set.

#include <cstddef>
#include <functional>
#include <string_view>

#include "wendlow/platform/error.hpp"

namespace wendlow::platform {

// Runs `work` on a new thread with a stack of `stack_bytes`, named `name` (Linux keeps the first
// 15 bytes; Windows names no thread), and waits for it. Fails when the thread cannot be created,
// with the system's reason.
Status run_on_thread_with_stack(std::size_t stack_bytes, std::string_view name,
                                const std::function<void()>& work);

}  // namespace wendlow::platform
