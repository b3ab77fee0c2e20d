# Compares the function names libborvane.so defines in its dynamic symbol table with
# the names listed in exports.list. Run with -DNM= -DLIBRARY= -DEXPORTS_LIST=.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE nm_output RESULT_VARIABLE nm_result ERROR_VARIABLE nm_error)
if(NOT nm_result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}: ${nm_error}")
endif()

string(REPLACE "\n" ";" nm_lines "${nm_output}")
set(exported)
foreach(line IN LISTS nm_lines)
  # "0000000000001234 T name" (and the version node, which is an absolute symbol "A")
  if(line MATCHES "^[0-9a-fA-F]* +[TtWi] +([A-Za-z_][A-Za-z0-9_]*)(@.*)?$")
    list(APPEND exported "${CMAKE_MATCH_1}")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/compare_exports.cmake)
compare_exports("${exported}" ${EXPORTS_LIST})
