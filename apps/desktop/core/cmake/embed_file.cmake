# Turns one file into a C++ source with its bytes, so the program carries the file and reads
# nothing at run time (the window's page and script, the tray icon's picture):
#   cmake -DIN=<file> -DSYMBOL=<name> -DOUT=<generated .cpp> [-DHASH_SYMBOL=<name>] -P embed_file.cmake
# The source defines wendlow::desktop::generated::<name>[] (the bytes) and <name>Size.
#
# With HASH_SYMBOL, for a script, it also defines <hash name>[]: the policy hash source of the
# script, the SHA-256 of its text with every CR LF pair turned into LF (the form the browser
# hashes), Base64-encoded, as 'sha256-…'.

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

file_to_array("${IN}" bytes size)
set(declarations "extern const std::uint8_t ${SYMBOL}[];\nextern const std::size_t ${SYMBOL}Size;\n")
set(definitions "const std::uint8_t ${SYMBOL}[] = {\n    ${bytes}};\nconst std::size_t ${SYMBOL}Size = ${size};\n")

if(HASH_SYMBOL)
  file(READ "${IN}" text)
  string(REPLACE "\r\n" "\n" text_lf "${text}")
  string(SHA256 digest "${text_lf}")
  hex_to_base64("${digest}" digest_b64)
  string(APPEND declarations "extern const char ${HASH_SYMBOL}[];\n")
  string(APPEND definitions "const char ${HASH_SYMBOL}[] = \"'sha256-${digest_b64}'\";\n")
endif()

get_filename_component(name "${IN}" NAME)
file(WRITE "${OUT}.tmp" "// Generated from ${name} by embed_file.cmake; do not edit.
#include <cstddef>
#include <cstdint>

namespace wendlow::desktop::generated {

${declarations}
${definitions}
}  // namespace wendlow::desktop::generated
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
