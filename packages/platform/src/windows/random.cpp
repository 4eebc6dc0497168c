#include "wendlow/platform/random.hpp"

#include <windows.h>

namespace wendlow::platform {
namespace {

using ProcessPrngFn = BOOL(WINAPI*)(PBYTE, SIZE_T);

// ProcessPrng lives in bcryptprimitives.dll and has no import library; resolve it once.
ProcessPrngFn process_prng() {
  static const ProcessPrngFn fn = [] {
    HMODULE module = LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return module != nullptr
               ? reinterpret_cast<ProcessPrngFn>(GetProcAddress(module, "ProcessPrng"))
               : nullptr;
  }();
  return fn;
}

}  // namespace

Status fill_os_random(std::span<std::uint8_t> out) {
  const auto fn = process_prng();
  if (fn == nullptr) return Error("ProcessPrng is not available");
  if (!out.empty() && !fn(out.data(), out.size())) return Error("ProcessPrng failed");
  return {};
}

}  // namespace wendlow::platform
