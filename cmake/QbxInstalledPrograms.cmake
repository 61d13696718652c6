# The programs that are installed beside the crate library (the window and the command-line tool)
# find it through a RUNPATH relative to themselves, and carry that same RUNPATH in the build tree.
#
#   qbx_installed_program(<target>)
#
# Built with an absolute build-tree RUNPATH, a program would have it rewritten in place at install, and
# CMake makes room for that by ending the build-tree RUNPATH with an empty entry, which the loader
# takes for the current directory: every start would then look for each library in whatever folder
# the caller happens to be in (dozens of failed opens, and a library planted there would be loaded).
# Built with its installed RUNPATH instead, nothing is rewritten and nothing is padded; the build tree
# has the library where that RUNPATH looks, as a link to the one qbxlib/ builds.
#
# Where installs carry no RUNPATH (CMAKE_SKIP_INSTALL_RPATH, the packages: the library is the
# system's), the build tree's programs carry none either and need the library installed, as the
# packaged ones do.
set(QBX_LIBRARY_BUILD_DIR ${CMAKE_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR})

function(qbx_installed_program target)
  if(WIN32)
    return()  # Windows finds the DLL beside the program
  endif()
  set_target_properties(${target} PROPERTIES
    INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}"
    BUILD_WITH_INSTALL_RPATH ON)
endfunction()
