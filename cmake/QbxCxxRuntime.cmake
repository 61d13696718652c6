# The C++ runtime linked into the crate library and the command-line tool rather than loaded with
# them, as the Windows build does for every program (cmake/toolchain-i686-w64-mingw32.cmake).
#
#   qbx_own_cxx_runtime(<target>)
#
# Loading libstdc++ and what it needs (libm, libgcc_s) costs a process as much as all of its crate
# connections: a script calling the tool in a loop pays it at every call, and so does every C program
# of a user that links the library, which offers nothing but C. Linked in, only the parts used come
# along, and nothing of them is seen outside: the library exports its nine operations only
# (qbxapi.map), its C++ runtime stays private to it, and no C++ object or exception crosses its
# interface, so a process that has a C++ runtime of its own (the Qt window) uses both side by side.
#
# Sanitizers want the one runtime they intercept, so QBX_OWN_CXX_RUNTIME=OFF (the sanitize preset)
# loads it as usual.
option(QBX_OWN_CXX_RUNTIME "Link the C++ runtime into libqbxapi and qbxnb-marks-cli" ON)

function(qbx_own_cxx_runtime target)
  if(WIN32 OR NOT QBX_OWN_CXX_RUNTIME)
    return()
  endif()
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    # Nothing of the archives linked in is exported, whatever the version script says.
    target_link_options(${target} PRIVATE "LINKER:--exclude-libs,ALL")
  endif()
endfunction()
