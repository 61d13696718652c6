# The header-only library the build takes from Debian's packages: nlohmann-json
# (nlohmann_json::nlohmann_json, JSON), for every folder that links it.
#
# A native build uses the packages' CMake files as they are. A cross build finds them on the build
# machine, but must not put the machine's /usr/include on its own include path, where the target's C
# library would be shadowed by glibc's headers: each library's header folder is copied into the build
# tree and the target points there.

set(QBX_HOST_PREFIX /usr CACHE PATH "Where a cross build finds the build machine's header-only libraries")

# qbx_header_library(PACKAGE VERSION TARGET FOLDER): finds PACKAGE (at least VERSION), whose TARGET
# carries the headers under <include>/FOLDER.
function(qbx_header_library package version target folder)
  if(NOT CMAKE_CROSSCOMPILING)
    find_package(${package} ${version} REQUIRED CONFIG)
    return()
  endif()
  find_package(${package} ${version} REQUIRED CONFIG PATHS ${QBX_HOST_PREFIX} NO_DEFAULT_PATH
    NO_CMAKE_FIND_ROOT_PATH)
  get_target_property(host_include ${target} INTERFACE_INCLUDE_DIRECTORIES)
  list(REMOVE_DUPLICATES host_include)
  set(staged ${CMAKE_BINARY_DIR}/host-headers/${package})
  set(found OFF)
  foreach(dir IN LISTS host_include)
    if(EXISTS ${dir}/${folder})
      # Only what changed is copied again, with its time stamp, so a new configure rebuilds nothing.
      file(COPY ${dir}/${folder} DESTINATION ${staged})
      set(found ON)
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "${package}: no ${folder}/ in ${host_include}")
  endif()
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${staged})
  # An upgraded package is copied again: its CMake file changes with its version.
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${${package}_CONFIG})
endfunction()

qbx_header_library(nlohmann_json 3.10 nlohmann_json::nlohmann_json nlohmann)
