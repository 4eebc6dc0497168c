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
string(REGEX REPLACE "=+$" "" unpadded "${real_key}")
string(SUBSTRING "${real_key}" 0 148 truncated)
string(SUBSTRING "${real_key}" 0 10 head)
string(SUBSTRING "${real_key}" 11 -1 tail)
set(bad_character "${head}*${tail}")

set(failures "")
# name, text, expected: "ok" or a part of the reason
set(cases
    "minisign_key|${real_key}|ok"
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
if(NOT real_length EQUAL 152 OR NOT real_key MATCHES "=$")
  string(APPEND failures "\n  minisign wrote a key of ${real_length} characters: ${real_key}")
endif()
if(failures)
  message(FATAL_ERROR "update key check:${failures}")
endif()
message(STATUS "update key check: all cases hold")
