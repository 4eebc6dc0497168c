# wendlow_package(<target> DEPS <libs...> [WINDOWS_TESTS <shared tests...>]
#                 [LINUX_TESTS <tests...>])
# One static library per package from src/*.cpp (plus src/linux/*.cpp or src/windows/*.cpp), public
# headers in include/, and one test executable per tests/*_test.cpp so a broken test file only
# breaks itself. A Windows build takes tests/windows/*_test.cpp too, and of the shared tests in
# tests/ either those named in WINDOWS_TESTS or all but those named in LINUX_TESTS (tests of the
# Linux implementations, whose Windows forms live in tests/windows/).
# Test programs of a cross build run under Wine, where drive Z: is the build machine's root folder.
if(CMAKE_CROSSCOMPILING)
  set(WENDLOW_TEST_PATH_ROOT "Z:")
else()
  set(WENDLOW_TEST_PATH_ROOT "")
endif()

# wendlow_add_gtest(<test program> <label>): its tests in CTest. A cross build runs each program
# once under the emulator (listing its tests would start the emulator once per test).
function(wendlow_add_gtest exe label)
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${exe} COMMAND ${exe})
    set_tests_properties(${exe} PROPERTIES LABELS ${label})
  else()
    gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${label})
  endif()
endfunction()

function(wendlow_package target)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;WINDOWS_TESTS;LINUX_TESTS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(WIN32)
    file(GLOB os_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/windows/*.cpp)
  else()
    file(GLOB os_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/linux/*.cpp)
  endif()
  if(srcs OR os_srcs)
    add_library(${target} STATIC ${srcs} ${os_srcs})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                         PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    # Headers only so far.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()

  if(WIN32)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/windows/*_test.cpp)
    if(ARG_WINDOWS_TESTS)
      set(shared ${ARG_WINDOWS_TESTS})
    else()
      file(GLOB shared RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/tests CONFIGURE_DEPENDS
           ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
      if(ARG_LINUX_TESTS)
        list(REMOVE_ITEM shared ${ARG_LINUX_TESTS})
      endif()
    endif()
    list(TRANSFORM shared PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/tests/)
    list(APPEND tests ${shared})
  else()
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  endif()
  file(GLOB test_support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp)
  foreach(t ${tests})
    get_filename_component(name ${t} NAME_WE)
    set(exe ${target}_${name})
    add_executable(${exe} ${t} ${test_support})
    target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_link_libraries(${exe} PRIVATE ${target} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${exe} PRIVATE
      WENDLOW_TEST_DATA="${WENDLOW_TEST_PATH_ROOT}${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
      WENDLOW_BINARY_DIR="${WENDLOW_TEST_PATH_ROOT}${CMAKE_BINARY_DIR}")
    wendlow_add_gtest(${exe} ${target})
  endforeach()
endfunction()
