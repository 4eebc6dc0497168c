# wendlow_check_update_pubkey(<text> <error variable>)
# The update key setting is the Base64 text of a minisign public key file, as `minisign -G` writes
# it: standard Base64 with its padding, of an "untrusted comment:" line and the key line (the
# Base64 of "Ed", the 8-byte key id and the 32 key bytes), each ending in a line feed. Sets the
# error variable to why <text> is not such a text, or to "" when it is. (The program parses the key
# again when it makes the updater; this refuses a wrong setting when the build is configured.)
function(wendlow_check_update_pubkey text error_var)
  set(${error_var} "" PARENT_SCOPE)
  string(LENGTH "${text}" length)
  math(EXPR rest "${length} % 4")
  if(length EQUAL 0 OR NOT rest EQUAL 0 OR NOT text MATCHES "^[A-Za-z0-9+/]+=?=?$")
    set(${error_var} "is not standard Base64 (letters, digits, + and /, padded with = to a multiple of four)"
        PARENT_SCOPE)
    return()
  endif()

  # Decoded four characters at a time; the file is plain text, so every byte must be a printable
  # ASCII character or a line feed (";" and "\" are kept out of the CMake string as "_").
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  set(decoded "")
  set(at 0)
  while(at LESS length)
    set(value 0)
    set(padding 0)
    foreach(k RANGE 3)
      math(EXPR pos "${at} + ${k}")
      string(SUBSTRING "${text}" ${pos} 1 c)
      if(c STREQUAL "=")
        math(EXPR padding "${padding} + 1")
        set(index 0)
      else()
        string(FIND "${alphabet}" "${c}" index)
      endif()
      math(EXPR value "(${value} << 6) | ${index}")
    endforeach()
    math(EXPR count "3 - ${padding}")
    foreach(k RANGE 1 ${count})
      math(EXPR byte "(${value} >> (24 - 8 * ${k})) & 255")
      if(byte EQUAL 10)
        string(APPEND decoded "\n")
      elseif(byte LESS 32 OR byte GREATER 126)
        set(${error_var} "does not decode to a text file (a minisign public key file is one)"
            PARENT_SCOPE)
        return()
      elseif(byte EQUAL 59 OR byte EQUAL 92)
        string(APPEND decoded "_")
      else()
        string(ASCII ${byte} ch)
        string(APPEND decoded "${ch}")
      endif()
    endforeach()
    math(EXPR at "${at} + 4")
  endwhile()

  # 42 bytes are 56 Base64 characters without padding; "Ed" makes the first two "RW".
  if(NOT decoded MATCHES "^untrusted comment:[^\n]*\n(RW[A-Za-z0-9+/]+)\n$")
    set(${error_var} "does not decode to a minisign public key file (an \"untrusted comment:\" line and an Ed25519 key line)"
        PARENT_SCOPE)
    return()
  endif()
  string(LENGTH "${CMAKE_MATCH_1}" key_length)
  if(NOT key_length EQUAL 56)
    set(${error_var} "does not decode to a minisign public key file (its key line is not 42 bytes)"
        PARENT_SCOPE)
  endif()
endfunction()
