# The configure-time check of the update key, run in script mode by CTest:
#   cmake -DMINISIGN=<minisign> -DWORK_DIR=<folder> -P update_key_test.cmake
# A key file written by `minisign -G` is accepted as its standard padded Base64; everything else
# is refused with a reason.
include(${CMAKE_CURRENT_LIST_DIR}/update_key.cmake)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(COMMAND "${MINISIGN}" -G -W -p key.pub -s key.sec WORKING_DIRECTORY "${WORK_DIR}"
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "minisign -G failed")
endif()
execute_process(COMMAND base64 -w0 key.pub WORKING_DIRECTORY "${WORK_DIR}"
                OUTPUT_VARIABLE real_key RESULT_VARIABLE rc)
execute_process(COMMAND sh -c "printf 'untrusted comment: not a key\\nhello\\n' | base64 -w0"
                OUTPUT_VARIABLE text_file)
execute_process(COMMAND sh -c "head -c 113 /dev/urandom | base64 -w0" OUTPUT_VARIABLE noise)

string(LENGTH "${real_key}" real_length)
# From the text file, whose Base64 is padded: a key's need not be.
string(REGEX REPLACE "=+$" "" unpadded "${text_file}")
# Four characters short: minisign writes the key id without leading zeros, so the file's length
# varies from key to key.
math(EXPR short_length "${real_length} - 4")
string(SUBSTRING "${real_key}" 0 ${short_length} truncated)
string(SUBSTRING "${real_key}" 0 10 head)
string(SUBSTRING "${real_key}" 11 -1 tail)
set(bad_character "${head}*${tail}")
# A key file whose key id minisign wrote with 14 hex digits (its first byte is zero): 111 bytes,
# so its Base64 has no padding.
set(short_key_id "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNzYyNzFBQUFGMEU3RUUKUldUdTUvQ3FHaWQyQU1tOU1JZ3pIS2tacWhqRWJZSUhsRHdFUGVEUkpjYXYzR1F0MjdvU1FoRXMK")

set(failures "")
# name, text, expected: "ok" or a part of the reason
set(cases
    "minisign_key|${real_key}|ok"
    "short_key_id|${short_key_id}|ok"
    "unpadded|${unpadded}|not standard Base64"
    "truncated|${truncated}|minisign public key"
    "bad_character|${bad_character}|not standard Base64"
    "other_text_file|${text_file}|minisign public key"
    "random_bytes|${noise}|text file")
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 name)
  list(GET parts 1 text)
  list(GET parts 2 expected)
  wendlow_check_update_pubkey("${text}" error)
  if(expected STREQUAL "ok")
    if(NOT error STREQUAL "")
      string(APPEND failures "\n  ${name}: refused: ${error}")
    endif()
  elseif(NOT error MATCHES "${expected}")
    string(APPEND failures "\n  ${name}: expected \"${expected}\", got \"${error}\"")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "update key check:${failures}")
endif()
message(STATUS "update key check: all cases hold")
