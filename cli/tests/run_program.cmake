# Runs qbxnb-marks-cli once (under EMULATOR when cross-built) and checks its exit status and that its
# stdout and stderr contain OUT and ERR. ARGS separates the arguments with "|"; ENV is one NAME=VALUE.
string(REPLACE "|" ";" args "${ARGS}")
# A UTF-8 locale whatever the caller's: Wine turns the arguments into UTF-16 by the locale's character
# set, so the Russian ones would arrive mangled under C. The Linux program reads UTF-8 either way.
set(env LC_ALL=C.UTF-8)
if(ENV)
  list(APPEND env "${ENV}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ${env} ${EMULATOR} "${PROGRAM}" ${args}
  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)

if(NOT code STREQUAL CODE)
  message(SEND_ERROR "exit status ${code}, expected ${CODE}")
endif()
foreach(stream out err)
  string(TOUPPER ${stream} expected_var)
  if(DEFINED ${expected_var} AND NOT "${${expected_var}}" STREQUAL "")
    string(FIND "${${stream}}" "${${expected_var}}" at)
    if(at EQUAL -1)
      message(SEND_ERROR "std${stream} lacks [${${expected_var}}]")
    endif()
  endif()
endforeach()
if(NOT ERR AND NOT err STREQUAL "")
  message(SEND_ERROR "stderr should be empty")
endif()
message(STATUS "stdout:\n${out}\nstderr:\n${err}")
