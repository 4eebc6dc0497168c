# The libraries every package links, as one set of target names on both systems:
#   Boost::json  PkgConfig::RE2  OpenSSL::Crypto  OpenSSL::SSL  CURL::libcurl  PkgConfig::LIBDEFLATE
#   PkgConfig::SIMDJSON  SQLite::SQLite3  PkgConfig::SODIUM  PkgConfig::HTTPLIB (tests only)  ZLIB::ZLIB
# On Linux they are Debian's packages. On Windows they are the static libraries that
# scripts/windows-deps builds from Debian's source packages into a prefix outside the clone, given
# as WENDLOW_WINDOWS_DEPS; only that prefix's folders reach the cross compiler, never /usr/include.

if(NOT WIN32)
  find_package(Boost 1.81 REQUIRED COMPONENTS json)
  pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
  find_package(OpenSSL REQUIRED)
  find_package(CURL REQUIRED)
  pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
  pkg_check_modules(SIMDJSON REQUIRED IMPORTED_TARGET simdjson)
  find_package(SQLite3 REQUIRED)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  find_package(ZLIB REQUIRED)
  return()
endif()

set(WENDLOW_WINDOWS_DEPS "" CACHE PATH "The Windows libraries' prefix that scripts/windows-deps built")
if(NOT EXISTS "${WENDLOW_WINDOWS_DEPS}/lib/libcurl.a")
  message(FATAL_ERROR "WENDLOW_WINDOWS_DEPS must name the prefix that scripts/windows-deps built "
                      "(-DWENDLOW_WINDOWS_DEPS=\"$(scripts/windows-deps)\")")
endif()
set(deps ${WENDLOW_WINDOWS_DEPS})

# wendlow_windows_dep(<target> <library file or ""> [DEFS ...] [LIBS ...])
function(wendlow_windows_dep target file)
  cmake_parse_arguments(ARG "" "" "DEFS;LIBS" ${ARGN})
  if(file)
    add_library(${target} STATIC IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${deps}/lib/${file})
  else()
    add_library(${target} INTERFACE IMPORTED GLOBAL)
  endif()
  target_include_directories(${target} SYSTEM INTERFACE ${deps}/include)
  target_compile_definitions(${target} INTERFACE ${ARG_DEFS})
  target_link_libraries(${target} INTERFACE ${ARG_LIBS})
endfunction()

# Debian's libz-mingw-w64-dev, in the tool chain's own folder; its static library, as the
# programs are linked without any DLL beside them (the import library would need zlib1.dll).
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
wendlow_windows_dep(OpenSSL::Crypto libcrypto.a LIBS ws2_32 crypt32 bcrypt advapi32 user32)
wendlow_windows_dep(OpenSSL::SSL libssl.a LIBS OpenSSL::Crypto)
wendlow_windows_dep(CURL::libcurl libcurl.a DEFS CURL_STATICLIB
                    LIBS OpenSSL::SSL ZLIB::ZLIB ws2_32 crypt32 bcrypt iphlpapi secur32 advapi32)
wendlow_windows_dep(PkgConfig::RE2 libre2.a LIBS Threads::Threads)
wendlow_windows_dep(PkgConfig::LIBDEFLATE libdeflate.a)
wendlow_windows_dep(PkgConfig::SIMDJSON libsimdjson.a DEFS SIMDJSON_THREADS_ENABLED=1
                    LIBS Threads::Threads)
wendlow_windows_dep(SQLite::SQLite3 libsqlite3.a)
wendlow_windows_dep(PkgConfig::SODIUM libsodium.a DEFS SODIUM_STATIC LIBS advapi32)
wendlow_windows_dep(PkgConfig::HTTPLIB "" DEFS CPPHTTPLIB_OPENSSL_SUPPORT LIBS OpenSSL::SSL ws2_32)

# Boost.JSON in its header-only form: its sources compiled once, here.
set(boost_json_src ${CMAKE_BINARY_DIR}/generated/boost_json_src.cpp)
file(WRITE ${boost_json_src}.in "#include <boost/json/src.hpp>\n")
configure_file(${boost_json_src}.in ${boost_json_src} COPYONLY)
add_library(wendlow_boost_json STATIC ${boost_json_src})
target_include_directories(wendlow_boost_json SYSTEM PUBLIC ${deps}/boost/include)
target_compile_definitions(wendlow_boost_json PUBLIC BOOST_ALL_NO_LIB)
target_compile_options(wendlow_boost_json PRIVATE -w)
add_library(Boost::json ALIAS wendlow_boost_json)
