# Turns the window's page and script into a C++ source with their bytes and the script's policy
# hash, so the program carries its UI and no file is read at run time.
#   cmake -DUI_DIR=<apps/desktop/ui> -DOUT=<generated .cpp> -P embed_ui_files.cmake
#
# The script hash is the SHA-256 of the script's text with every CR LF pair turned into LF (the
# form the browser hashes), Base64-encoded and written as a policy hash source.

cmake_minimum_required(VERSION 3.25)

set(kBase64 "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")

# Base64 (standard alphabet, with padding) of the bytes written as lower-case hex in `hex`.
function(hex_to_base64 hex out)
  string(LENGTH "${hex}" hex_len)
  math(EXPR nbytes "${hex_len} / 2")
  set(result "")
  set(i 0)
  while(i LESS nbytes)
    set(chunk 0)
    set(have 0)
    foreach(k 0 1 2)
      math(EXPR idx "${i} + ${k}")
      math(EXPR chunk "${chunk} * 256")
      if(idx LESS nbytes)
        math(EXPR pos "${idx} * 2")
        string(SUBSTRING "${hex}" ${pos} 2 byte_hex)
        math(EXPR byte "0x${byte_hex}")
        math(EXPR chunk "${chunk} + ${byte}")
        math(EXPR have "${have} + 1")
      endif()
    endforeach()
    math(EXPR limit "${have} + 1")
    foreach(shift 18 12 6 0)
      math(EXPR emitted "(24 - ${shift}) / 6")
      if(emitted GREATER limit)
        string(APPEND result "=")
      else()
        math(EXPR sextet "(${chunk} >> ${shift}) & 63")
        string(SUBSTRING "${kBase64}" ${sextet} 1 c)
        string(APPEND result "${c}")
      endif()
    endforeach()
    math(EXPR i "${i} + 3")
  endwhile()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# A C++ array body of the file's bytes.
function(file_to_array path out_var size_var)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Break the array into lines of 16 bytes so compilers and readers cope.
  string(REPEAT "0x..," 16 sixteen)
  string(REGEX REPLACE "(${sixteen})" "\\1\n    " bytes "${bytes}")
  set(${out_var} "${bytes}" PARENT_SCOPE)
  set(${size_var} ${size} PARENT_SCOPE)
endfunction()

file_to_array("${UI_DIR}/index.html" index_bytes index_size)
file_to_array("${UI_DIR}/main.js" script_bytes script_size)

file(READ "${UI_DIR}/main.js" script_text)
string(REPLACE "\r\n" "\n" script_lf "${script_text}")
string(SHA256 script_digest "${script_lf}")
hex_to_base64("${script_digest}" script_b64)
set(script_hash "'sha256-${script_b64}'")

file(WRITE "${OUT}.tmp" "// Generated from apps/desktop/ui by embed_ui_files.cmake; do not edit.
#include <cstddef>
#include <cstdint>

namespace wendlow::desktop::generated {

extern const std::uint8_t kIndexHtml[];
extern const std::size_t kIndexHtmlSize;
extern const std::uint8_t kMainJs[];
extern const std::size_t kMainJsSize;
extern const char kMainJsHash[];

const std::uint8_t kIndexHtml[] = {
    ${index_bytes}};
const std::size_t kIndexHtmlSize = ${index_size};
const std::uint8_t kMainJs[] = {
    ${script_bytes}};
const std::size_t kMainJsSize = ${script_size};
const char kMainJsHash[] = \"${script_hash}\";

}  // namespace wendlow::desktop::generated
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
