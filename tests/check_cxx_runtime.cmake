# Fails unless a Linux program or library of ours loads the system's C++ runtime rather than carrying
# one: run as a test with -DBINARY=<path> -DREADELF=<readelf> -DLDD=<ldd> -DRUNTIME=<the system's
# libstdc++.so.6, as the compiler finds it>. A copy linked in would leave no libstdc++.so.6 among the
# binary's needed libraries, and one found elsewhere would show in where the loader takes it from.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${READELF} -d ${BINARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed
                ENCODING UTF-8)
if(failed)
  message(FATAL_ERROR "readelf -d failed on ${BINARY}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" entries "${dynamic}")
set(needed "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE ".*\\[([^]]+)\\]$" "\\1" name "${entry}")
  list(APPEND needed "${name}")
endforeach()
list(JOIN needed ", " needed_text)
if(NOT "libstdc++.so.6" IN_LIST needed)
  message(FATAL_ERROR "${BINARY} does not need libstdc++.so.6, so it carries a C++ runtime of its own "
                      "(it needs: ${needed_text})")
endif()

execute_process(COMMAND ${LDD} ${BINARY} OUTPUT_VARIABLE loaded RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "ldd failed on ${BINARY}")
endif()
if(NOT loaded MATCHES "libstdc\\+\\+\\.so\\.6 => ([^ \n]+)")
  message(FATAL_ERROR "ldd finds no libstdc++.so.6 for ${BINARY}:\n${loaded}")
endif()
set(taken "${CMAKE_MATCH_1}")
file(REAL_PATH "${taken}" taken_file)
file(REAL_PATH "${RUNTIME}" runtime_file)
if(NOT taken_file STREQUAL runtime_file)
  message(FATAL_ERROR "${BINARY} loads libstdc++.so.6 from ${taken} (${taken_file}), not the system's "
                      "${RUNTIME} (${runtime_file})")
endif()
message(STATUS "${BINARY} needs ${needed_text}; libstdc++.so.6 is the system's, ${taken}")
