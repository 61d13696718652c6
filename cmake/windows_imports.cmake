# One test per Windows program and DLL of the build: it may import only system DLLs and libqbxapi.dll
# (cmake/check_imports.cmake). Called at the end of the top-level file, so it sees every target,
# including those added later, without each folder having to remember it.
function(qbx_add_windows_import_tests)
  set(dirs "${PROJECT_SOURCE_DIR}")
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
      if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$" OR excluded)
        continue()
      endif()
      add_test(NAME windows_imports.${target}
        COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DBINARY=$<TARGET_FILE:${target}>
                -P ${PROJECT_SOURCE_DIR}/cmake/check_imports.cmake)
    endforeach()
  endwhile()
endfunction()
