#pragma once
// Whether a test program runs under Wine, which lacks some of what Windows does (or does it far
// more slowly); tests say so where they leave something out there.

#ifdef _WIN32
#include <windows.h>
#endif

namespace wendlow::platform::testing {

inline bool under_wine() {
#ifdef _WIN32
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace wendlow::platform::testing
