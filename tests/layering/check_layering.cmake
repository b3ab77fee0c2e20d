# Reads every quoted #include line of the kernel and of the front ends and fails on one
# that crosses the layering. Run with -DSOURCE_DIR=<project source folder>.
#
# The kernel's layers, lowest first, as kernel/CMakeLists.txt links them; profile/ (the
# INI reader) and serial_devices/ (the serial port names) stand alone beneath state/ and
# include no other layer but the platform seams (platform/), which include none and which
# the front ends use too. A kernel header is named from kernel/ ("link/serial_port.h");
# the standalone modules' by their names, "profile.h" and "serial_devices.h", and the
# platform seams' by theirs ("stop_event.h"); the public headers of include/ by theirs.
set(layers platform host profile serial_devices state image link jtag ops)
set(standalone profile serial_devices)
set(front_ends cli frontend sim line)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "run with -DSOURCE_DIR=<project source folder>")
endif()

# The layer an include line names, or "" for a header outside the kernel's layers.
cmake_policy(SET CMP0057 NEW)  # if(... IN_LIST ...) in script mode
file(GLOB platform_headers RELATIVE "${SOURCE_DIR}/kernel/platform"
  "${SOURCE_DIR}/kernel/platform/*.h")

function(included_layer header out)
  set(layer "")
  if(header IN_LIST platform_headers)
    set(layer platform)
  elseif(header STREQUAL "profile.h")
    set(layer profile)
  elseif(header STREQUAL "serial_devices.h")
    set(layer serial_devices)
  elseif(header MATCHES "^([A-Za-z_]+)/")
    list(FIND layers "${CMAKE_MATCH_1}" at)
    if(at GREATER -1)
      set(layer "${CMAKE_MATCH_1}")
    endif()
  endif()
  set(${out} "${layer}" PARENT_SCOPE)
endfunction()

function(quoted_includes file out)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  set(headers)
  foreach(line IN LISTS lines)
    if(line MATCHES "\"([^\"]+)\"")
      list(APPEND headers "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${headers}" PARENT_SCOPE)
endfunction()

set(faults)

foreach(layer IN LISTS layers)
  list(FIND layers ${layer} own_rank)
  file(GLOB_RECURSE files "${SOURCE_DIR}/kernel/${layer}/*.h" "${SOURCE_DIR}/kernel/${layer}/*.cpp")
  if(NOT files)
    list(APPEND faults "kernel/${layer}/ has no sources: the layer list is stale")
  endif()
  foreach(file IN LISTS files)
    file(RELATIVE_PATH name "${SOURCE_DIR}" "${file}")
    quoted_includes("${file}" headers)
    foreach(header IN LISTS headers)
      included_layer("${header}" other)
      if(other STREQUAL "" OR other STREQUAL layer)
        continue()
      endif()
      list(FIND layers ${other} other_rank)
      if((layer IN_LIST standalone AND NOT other STREQUAL "platform") OR
         other_rank GREATER own_rank)
        list(APPEND faults "${name} (${layer}) includes \"${header}\" (${other})")
      endif()
    endforeach()
  endforeach()
endforeach()

# Kernel sources outside every layer folder would escape the check.
file(GLOB_RECURSE kernel_files RELATIVE "${SOURCE_DIR}/kernel"
  "${SOURCE_DIR}/kernel/*.h" "${SOURCE_DIR}/kernel/*.cpp")
foreach(name IN LISTS kernel_files)
  if(name MATCHES "^([^/]+)/")
    list(FIND layers "${CMAKE_MATCH_1}" at)
    if(at GREATER -1)
      continue()
    endif()
  endif()
  list(APPEND faults "kernel/${name} lies outside the layer folders")
endforeach()

foreach(front IN LISTS front_ends)
  file(GLOB_RECURSE files "${SOURCE_DIR}/${front}/*.h" "${SOURCE_DIR}/${front}/*.cpp")
  foreach(file IN LISTS files)
    file(RELATIVE_PATH name "${SOURCE_DIR}" "${file}")
    quoted_includes("${file}" headers)
    foreach(header IN LISTS headers)
      included_layer("${header}" other)
      if(header MATCHES "(^|/)kernel/" OR
         (other AND NOT other IN_LIST standalone AND NOT other STREQUAL "platform"))
        list(APPEND faults "${name} (front end) includes kernel-internal \"${header}\"")
      endif()
    endforeach()
  endforeach()
endforeach()

# The front ends' own folders, lowest first, as frontend/CMakeLists.txt stacks them: a
# folder includes headers of its own and of the folders before it. The command line and
# the two dialogs sit on top and never include one another (the command line never
# reaches the dialog); a front-end header is named by its file name alone, so each name
# is held by one folder.
set(front_layers frontend/support frontend/binding frontend/ports frontend/run
  frontend/records frontend/dialog)
set(front_tops cli frontend/kestrin frontend/kestrin_win32)

set(front_folders ${front_layers} ${front_tops})
set(header_names)
foreach(folder IN LISTS front_folders)
  if(NOT IS_DIRECTORY "${SOURCE_DIR}/${folder}")
    list(APPEND faults "${folder}/ does not exist: the front-end layer list is stale")
    continue()
  endif()
  file(GLOB_RECURSE headers RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${folder}/*.h")
  foreach(header IN LISTS headers)
    get_filename_component(base "${header}" NAME)
    string(MAKE_C_IDENTIFIER "${base}" key)
    if(DEFINED header_folder_${key})
      list(APPEND faults "${header} and a header of ${header_folder_${key}}/ share the name ${base}")
    endif()
    set(header_folder_${key} "${folder}")
  endforeach()
endforeach()
file(GLOB front_dirs RELATIVE "${SOURCE_DIR}" LIST_DIRECTORIES true "${SOURCE_DIR}/frontend/*")
foreach(dir IN LISTS front_dirs)
  if(IS_DIRECTORY "${SOURCE_DIR}/${dir}" AND NOT dir IN_LIST front_folders)
    list(APPEND faults "${dir}/ is in no front-end layer")
  endif()
endforeach()

foreach(folder IN LISTS front_folders)
  list(FIND front_layers "${folder}" own_rank)
  file(GLOB_RECURSE files "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
  foreach(file IN LISTS files)
    file(RELATIVE_PATH name "${SOURCE_DIR}" "${file}")
    quoted_includes("${file}" headers)
    foreach(header IN LISTS headers)
      get_filename_component(base "${header}" NAME)
      string(MAKE_C_IDENTIFIER "${base}" key)
      if(NOT DEFINED header_folder_${key})
        continue()
      endif()
      set(other "${header_folder_${key}}")
      if(other STREQUAL folder)
        continue()
      endif()
      list(FIND front_layers "${other}" other_rank)
      if(other_rank EQUAL -1 OR (own_rank GREATER -1 AND other_rank GREATER own_rank) OR
         (folder STREQUAL "cli" AND other STREQUAL "frontend/dialog"))
        list(APPEND faults "${name} (${folder}) includes \"${header}\" (${other})")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "include lines cross the layering:\n  ${text}")
endif()
message(STATUS "include lines keep the layers")
