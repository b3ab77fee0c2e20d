# Compares the names borvane.dll exports (its export table, as objdump -p lists it) with
# the names of exports.list, and checks that the DLL and the programs of PROGRAMS import
# only Windows' own DLLs (no MinGW runtime DLL to ship beside them). Run with -DOBJDUMP=
# -DLIBRARY= -DEXPORTS_LIST= -DPROGRAMS=.
foreach(file IN ITEMS ${LIBRARY} ${PROGRAMS})
  execute_process(COMMAND ${OBJDUMP} -p ${file}
    OUTPUT_VARIABLE file_dump RESULT_VARIABLE dump_result ERROR_VARIABLE dump_error)
  if(NOT dump_result EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${file}: ${dump_error}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${file_dump}")
  foreach(import IN LISTS imports)
    if(import MATCHES "DLL Name: (lib[^ ]+)")
      message(FATAL_ERROR "${file} needs ${CMAKE_MATCH_1}, a runtime DLL, not a system one")
    endif()
  endforeach()
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE dump)
# The name table follows "[Ordinal/Name Pointer] Table"; each row is "[ n] name".
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${LIBRARY} has no export name table")
endif()
string(SUBSTRING "${dump}" ${at} -1 table)
string(REPLACE "\n" ";" rows "${table}")
set(exported)
foreach(row IN LISTS rows)
  if(row MATCHES "^[ \t]*\\[ *[0-9]+\\] +([A-Za-z_][A-Za-z0-9_]*)[ \t]*$")
    list(APPEND exported "${CMAKE_MATCH_1}")
  elseif(exported AND row MATCHES "^[ \t]*$")
    break()
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/../exports/compare_exports.cmake)
compare_exports("${exported}" ${EXPORTS_LIST})
