# Checks what a built Windows binary imports and exports, from its PE headers.
#   cmake -DOBJDUMP=... -DBINARY=... -DSYSTEM_DIR=... [-DALSO_ALLOWED=a.dll;b.dll]
#         [-DREQUIRED_EXPORTS=x;y] -P CheckImports.cmake
# Every import must be a DLL that the Windows system folder holds (SYSTEM_DIR,
# the system32 of the test's Wine prefix) or one of ALSO_ALLOWED: a MinGW
# runtime DLL (libstdc++-6, libgcc_s_seh-1, libwinpthread-1) is neither, and
# would be missing on a player's machine.
cmake_minimum_required(VERSION 3.25)

foreach(var OBJDUMP BINARY SYSTEM_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CheckImports: ${var} not set")
  endif()
endforeach()
if(NOT IS_DIRECTORY "${SYSTEM_DIR}")
  message(FATAL_ERROR "CheckImports: no system folder at ${SYSTEM_DIR}")
endif()

execute_process(COMMAND ${OBJDUMP} -p ${BINARY} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "CheckImports: ${OBJDUMP} -p ${BINARY} failed")
endif()

string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${dump}")
if(NOT lines)
  message(FATAL_ERROR "CheckImports: no import table found in ${BINARY}")
endif()
string(TOLOWER "${ALSO_ALLOWED}" allowed)
set(bad "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^DLL Name: *" "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" lower)
  if(lower IN_LIST allowed OR EXISTS "${SYSTEM_DIR}/${lower}")
    message(STATUS "import ok: ${dll}")
  else()
    list(APPEND bad ${dll})
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "${BINARY} imports DLLs that Windows does not ship: ${bad}")
endif()

# Export names, undecorated, as GetProcAddress looks them up.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(\t[^\n]*\n)*" table "${dump}")
foreach(name IN LISTS REQUIRED_EXPORTS)
  if(NOT table MATCHES "\\] ${name}\n")
    message(FATAL_ERROR "${BINARY} does not export ${name} under that exact name")
  endif()
  message(STATUS "export ok: ${name}")
endforeach()
