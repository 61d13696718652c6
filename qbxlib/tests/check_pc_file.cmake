# Fails unless the installed qbxapi.pc still points at its own tree after the tree has moved: installs
# the library's two components under WORK/installed, moves that folder to WORK/moved, and asks
# pkg-config there for the flags, which must name the moved headers and library, and for the version.
# Run as a test with -DBUILD_DIR=<build tree> -DWORK=<scratch folder> -DPKG_CONFIG=<pkg-config>
# -DPC_DIR=<the .pc file's folder under the prefix> -DVERSION=<the project's version>.
file(REMOVE_RECURSE ${WORK})
foreach(component libqbxapi1 libqbxapi_dev)
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK}/installed --component ${component}
    OUTPUT_QUIET RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cmake --install --component ${component} failed")
  endif()
endforeach()
file(RENAME ${WORK}/installed ${WORK}/moved)

# Only the moved tree's .pc files, none of the system's.
function(ask option out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=PKG_CONFIG_PATH PKG_CONFIG_LIBDIR=${WORK}/moved/${PC_DIR}
      ${PKG_CONFIG} ${option} qbxapi
    OUTPUT_VARIABLE answer OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "pkg-config ${option} qbxapi failed")
  endif()
  set(${out} "${answer}" PARENT_SCOPE)
endfunction()

# What each question must give: a folder that holds the file named, or the exact text.
ask(--cflags-only-I include)
ask(--libs-only-L libdir)
ask(--libs-only-l libs)
ask(--modversion version)
foreach(check "include;-I;qbxapi.h" "libdir;-L;libqbxapi.so")
  list(GET check 0 var)
  list(GET check 1 flag)
  list(GET check 2 file)
  if(NOT "${${var}}" MATCHES "^${flag}([^ ]+)$")
    message(FATAL_ERROR "pkg-config gave \"${${var}}\", not one ${flag} flag")
  endif()
  set(dir "${CMAKE_MATCH_1}")
  file(REAL_PATH "${dir}" real)
  file(REAL_PATH "${WORK}/moved" moved)
  string(FIND "${real}/" "${moved}/" at)
  if(NOT at EQUAL 0 OR NOT EXISTS "${dir}/${file}")
    message(FATAL_ERROR "${flag}${dir} is not the moved tree's folder of ${file}")
  endif()
endforeach()
foreach(check "libs;-lqbxapi" "version;${VERSION}")
  list(GET check 0 var)
  list(GET check 1 expected)
  if(NOT "${${var}}" STREQUAL "${expected}")
    message(FATAL_ERROR "pkg-config gave \"${${var}}\" where \"${expected}\" was expected")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
