#include "wendlow/platform/random.hpp"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>

namespace wendlow::platform {
namespace {

using ProcessPrngFn = BOOL(WINAPI*)(PBYTE, SIZE_T);

// ProcessPrng lives in bcryptprimitives.dll (Windows 10 and later) and has no import library;
// resolve it once. Where it is missing, the system-preferred generator of BCryptGenRandom, which
// draws from the same source, stands in.
ProcessPrngFn process_prng() {
  static const ProcessPrngFn fn = []() -> ProcessPrngFn {
    HMODULE module = LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return nullptr;
    return reinterpret_cast<ProcessPrngFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "ProcessPrng")));
  }();
  return fn;
}

}  // namespace

Status fill_os_random(std::span<std::uint8_t> out) {
  if (out.empty()) return {};
  if (const auto fn = process_prng()) {
    if (!fn(out.data(), out.size())) return Error("ProcessPrng failed");
    return {};
  }
  std::size_t filled = 0;
  while (filled < out.size()) {
    const auto chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - filled, 1u << 30));
    const NTSTATUS status =
        BCryptGenRandom(nullptr, out.data() + filled, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) return Error("BCryptGenRandom failed");
    filled += chunk;
  }
  return {};
}

}  // namespace wendlow::platform
