# Fails unless the library exports exactly the nine operations: run as a test with
# -DNM=<nm> -DLIBRARY=<path to libqbxapi.so>.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(found "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] +" "" name "${line}")
  string(REGEX REPLACE "@.*$" "" name "${name}")
  list(APPEND found "${name}")
endforeach()
list(SORT found)
set(expected QBX_Close QBX_GetCrateInfo QBX_GetCrates QBX_GetErrorString QBX_Init QBX_MakeStartMark
  QBX_Open QBX_StartSecondMark QBX_StopSecondMark)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "libqbxapi exports\n  ${found}\ninstead of\n  ${expected}")
endif()
message(STATUS "libqbxapi exports exactly the nine operations")
