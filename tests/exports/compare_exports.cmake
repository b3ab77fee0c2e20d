# compare_exports(EXPORTED LIST_FILE): fails unless the names of the list EXPORTED are
# exactly the function names of exports.list (LIST_FILE). Shared by the checks of
# libborvane.so and of borvane.dll.
function(compare_exports exported list_file)
  file(STRINGS ${list_file} listed REGEX "^[A-Za-z_][A-Za-z0-9_]*$")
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
endfunction()
