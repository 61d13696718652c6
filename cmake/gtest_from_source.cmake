# GoogleTest for a cross build, compiled with the cross toolchain from the sources Debian's googletest
# package installs (nothing is downloaded). It provides the same GTest:: targets as find_package(GTest).
set(QBX_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to build for the target")
if(NOT EXISTS "${QBX_GTEST_SOURCE_DIR}/CMakeLists.txt")
  message(FATAL_ERROR "No GoogleTest sources in ${QBX_GTEST_SOURCE_DIR}: install Debian's googletest "
                      "package (scripts/deps.sh win32), or set QBX_GTEST_SOURCE_DIR")
endif()

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
# Windows threads inside GoogleTest itself; winpthread stays for our own std::thread.
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory("${QBX_GTEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
