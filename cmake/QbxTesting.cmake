# qbx_add_gtest(NAME <target> SOURCES <file>... [LIBS <library>...] [LABELS <label>...])
#
# A GoogleTest executable and its tests. The tests are named "<folder>.<Suite>.<Test>", where <folder>
# is the folder's path below the project with every "tests" component left out ("qbxlib" for
# qbxlib/tests, "hardening" for tests/hardening, "tests" for tests itself), and they carry the labels
# given plus <folder>. LIBS are linked in the order given (callers of the crate library before the
# library, for linkers that drop unused shared libraries), then GoogleTest with gmock and gtest_main.
# Discovery and runs go through CMAKE_CROSSCOMPILING_EMULATOR when there is one, as gtest_discover_tests
# does by itself.
#
# Labels in use: memcheck (scripts/valgrind.sh runs these executables under valgrind), fuzz (the
# replays of the fuzz targets; scripts/fuzz.sh fuzzes their targets).
function(qbx_test_folder out)
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REPLACE "/" ";" parts "${folder}")
  list(REMOVE_ITEM parts tests)
  list(JOIN parts "." folder)
  if(folder STREQUAL "")
    set(folder tests)
  endif()
  set(${out} "${folder}" PARENT_SCOPE)
endfunction()

function(qbx_add_gtest)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME" "SOURCES;LIBS;LABELS")
  if(NOT arg_NAME OR NOT arg_SOURCES OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qbx_add_gtest(NAME <target> SOURCES <file>... [LIBS ...] [LABELS ...]): "
                        "got ${ARGN}")
  endif()
  qbx_test_folder(folder)
  add_executable(${arg_NAME} ${arg_SOURCES})
  target_link_libraries(${arg_NAME} PRIVATE ${arg_LIBS} GTest::gmock GTest::gtest_main qbx_warnings)
  gtest_discover_tests(${arg_NAME} TEST_PREFIX "${folder}." TEST_LIST ${arg_NAME}_TESTS DISCOVERY_TIMEOUT 60)

  # gtest_discover_tests passes its PROPERTIES on as single words, so a list of labels would not
  # survive it; the labels are set by a file of our own that ctest reads after the discovered tests.
  set(labels ${folder} ${arg_LABELS})
  set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${arg_NAME}_labels.cmake")
  file(WRITE "${labels_file}"
    "if(${arg_NAME}_TESTS)\n"
    "  set_tests_properties(\${${arg_NAME}_TESTS} PROPERTIES LABELS \"${labels}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
endfunction()
