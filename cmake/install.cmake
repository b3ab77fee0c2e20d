# Where an installed Borvane keeps its files (cmake --install, and the packages that
# packaging/make-dist.sh builds from such an install), and the version resources of the
# Windows programs and libraries.
#
# Linux (prefix /usr in the .deb):
#   bin/                         borvane, kestrin, handset-sim, borvane-line
#   lib/borvane/libborvane.so    the kernel, loaded by borvane and kestrin at run time
#   lib/borvane/emulator/        the emulator simulator (libvexolin.so), for simulated JTAG
#   share/doc/borvane/examples/  a working start directory
# The kernel lives in a folder of its own, off the system's library path: nothing links
# it, the programs open it by name through their RUNPATH, which names that folder by its
# installed place. A user's start directory holds their configuration and is never
# searched for our library. The build tree keeps $ORIGIN (the kernel beside the program).
#
# Windows (the zip and the installer): borvane.exe, kestrin.exe and borvane.dll in the
# top folder, where the system's loader looks first; emulator\VEXOLIN.DLL; examples\.
include(GNUInstallDirs)

set(BORVANE_PRIVATE_LIBDIR lib/borvane)

# VERSIONINFO for each Windows program and library: packaging/windows/version.rc.in made
# into one resource script per target, linked beside any resource script of the target's
# own.
function(borvane_version_resource target file_name description)
  if(NOT TARGET ${target})
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(BORVANE_RC_FILETYPE "VFT_APP")
  else()
    set(BORVANE_RC_FILETYPE "VFT_DLL")
  endif()
  set(BORVANE_RC_FILE_NAME ${file_name})
  set(BORVANE_RC_DESCRIPTION ${description})
  set(BORVANE_RC_INTERNAL_NAME ${target})
  set(rc ${PROJECT_BINARY_DIR}/generated/version/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

if(WIN32)
  borvane_version_resource(borvane_cli "borvane.exe" "Borvane command-line download tool")
  borvane_version_resource(borvane "borvane.dll" "Borvane download kernel")
  borvane_version_resource(kestrin_win32 "kestrin.exe" "Kestrin operator's download dialog")
  borvane_version_resource(emulator_sim "VEXOLIN.DLL" "Borvane emulator simulator")

  # The import libraries stay out: nothing links the kernel or the emulator library.
  install(TARGETS borvane_cli borvane RUNTIME DESTINATION .
    ARCHIVE DESTINATION lib EXCLUDE_FROM_ALL)
  if(TARGET kestrin_win32)
    install(TARGETS kestrin_win32 RUNTIME DESTINATION .)
  endif()
  if(TARGET emulator_sim)
    install(TARGETS emulator_sim RUNTIME DESTINATION emulator
      ARCHIVE DESTINATION lib EXCLUDE_FROM_ALL)
  endif()
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION examples)
  return()
endif()

set_target_properties(borvane_cli PROPERTIES
  INSTALL_RPATH "${CMAKE_INSTALL_PREFIX}/${BORVANE_PRIVATE_LIBDIR}")
install(TARGETS borvane_cli handset-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS borvane LIBRARY DESTINATION ${BORVANE_PRIVATE_LIBDIR} NAMELINK_SKIP)
if(TARGET kestrin)
  set_target_properties(kestrin PROPERTIES
    INSTALL_RPATH "${CMAKE_INSTALL_PREFIX}/${BORVANE_PRIVATE_LIBDIR}")
  install(TARGETS kestrin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/desktop/kestrin.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/desktop/kestrin.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
if(TARGET borvane-line)
  install(TARGETS borvane-line RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET emulator_sim)
  install(TARGETS emulator_sim LIBRARY DESTINATION ${BORVANE_PRIVATE_LIBDIR}/emulator
    NAMELINK_SKIP)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/completion/borvane
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/man/kestrin.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
