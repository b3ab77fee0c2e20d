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

file(STRINGS ${EXPORTS_LIST} listed REGEX "^[A-Za-z_][A-Za-z0-9_]*$")

list(REMOVE_DUPLICATES exported)
list(SORT exported)
list(SORT listed)
set(missing ${listed})
list(REMOVE_ITEM missing ${exported})
set(extra ${exported})
list(REMOVE_ITEM extra ${listed})
if(missing OR extra)
  message(FATAL_ERROR "exported functions differ from exports.list\n"
                      "  listed but not exported: ${missing}\n"
                      "  exported but not listed: ${extra}")
endif()
list(LENGTH exported count)
message(STATUS "${count} exported functions, as listed")
