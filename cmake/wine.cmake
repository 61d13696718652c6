# Cross-built tests run under Wine (CMAKE_CROSSCOMPILING_EMULATOR, set by the toolchain file). Its
# prefix is made as part of the build, so the first test does not spend Wine's start-up (~10 s) inside
# its own time limit, and GoogleTest's test lists are read when ctest starts, not at link time.
add_custom_command(
  OUTPUT "${QBX_WINE_PREFIX}/.qbx-ready"
  COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --init
  COMMENT "Making the Wine prefix for the tests"
  VERBATIM)
add_custom_target(wine_prefix ALL DEPENDS "${QBX_WINE_PREFIX}/.qbx-ready")
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
