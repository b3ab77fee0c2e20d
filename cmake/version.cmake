# One version for everything the project ships: project(VERSION) in the top CMakeLists.txt.
# borvane_version.h carries it into the programs (link the borvane_version target); the
# packages (packaging/) and the Windows version resources (cmake/install.cmake) take it
# from the same variables.
set(borvane_version_dir ${PROJECT_BINARY_DIR}/generated/version)
configure_file(${CMAKE_CURRENT_LIST_DIR}/borvane_version.h.in
  ${borvane_version_dir}/borvane_version.h @ONLY)
add_library(borvane_version INTERFACE)
target_include_directories(borvane_version INTERFACE ${borvane_version_dir})
