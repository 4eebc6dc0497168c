# The Windows build: every package, the tools and every test program, cross-built with mingw-w64
# against the libraries that scripts/windows-deps builds from Debian's source packages
# (WENDLOW_WINDOWS_DEPS). CTest starts each test program under wine64.

add_compile_definitions(UNICODE _UNICODE NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00)

find_package(Threads REQUIRED)

# GoogleTest from Debian's source package, built with the cross compiler.
set(WENDLOW_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${WENDLOW_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(t gtest gtest_main gmock gmock_main)
  # Warnings of third-party code are not ours to fix. (GoogleTest names its GTest:: aliases.)
  target_compile_options(${t} PRIVATE -w)
endforeach()

# The application version, as the root list makes it for the Linux build.
configure_file(cmake/templates/app_version.hpp.in ${CMAKE_BINARY_DIR}/generated/wendlow/app_version.hpp @ONLY)
add_library(wendlow_version INTERFACE)
target_include_directories(wendlow_version INTERFACE ${CMAKE_BINARY_DIR}/generated)

enable_testing()
include(cmake/dependencies.cmake)
include(cmake/wendlow.cmake)

add_subdirectory(tools/fake_ingest)
add_subdirectory(packages/platform)
add_subdirectory(packages/collector-parser)
add_subdirectory(packages/collector-api-client)
add_subdirectory(packages/collector-sync)
add_subdirectory(packages/collector-embedder)
add_subdirectory(packages/updater)
# The desktop program: wendlow-desktop.exe on the Win32 + WebView2 backend of the shell, its NSIS
# installer (when makensis is there) and their tests under Wine (label wendlow_desktop_windows;
# each starts an X server and a Wine prefix of its own, as Wine makes top-level windows only on a
# display).
add_subdirectory(apps/desktop)
add_subdirectory(tools)
