# The Windows build: the platform layer and the transcript walk, each with its Windows tests.
# The parser, the ingest client and the sync pipeline are not built for Windows here: their
# libraries (Boost.JSON, RE2, OpenSSL, libdeflate, libcurl, SQLite) have no mingw-w64 packages on
# the build machine.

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
include(cmake/wendlow.cmake)

add_subdirectory(packages/platform)

# collector-sync's walk on its own: the rest of that package needs the parser.
set(walk_dir ${CMAKE_SOURCE_DIR}/packages/collector-sync)
add_library(wendlow_sync_walk STATIC ${walk_dir}/src/windows/transcript_fs.cpp)
target_include_directories(wendlow_sync_walk PUBLIC ${walk_dir}/src)
target_link_libraries(wendlow_sync_walk PUBLIC wendlow_platform)
file(GLOB walk_tests CONFIGURE_DEPENDS ${walk_dir}/tests/windows/*_test.cpp)
foreach(t ${walk_tests})
  get_filename_component(name ${t} NAME_WE)
  add_executable(wendlow_sync_${name} ${t})
  target_include_directories(wendlow_sync_${name} PRIVATE ${walk_dir}/tests)
  target_link_libraries(wendlow_sync_${name} PRIVATE wendlow_sync_walk GTest::gtest GTest::gmock
                                                     GTest::gtest_main)
  add_test(NAME wendlow_sync_${name} COMMAND wendlow_sync_${name})
endforeach()
