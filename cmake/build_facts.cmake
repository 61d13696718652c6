# What the shell scripts need to know of this build, written when configuring to build_facts.sh in the
# build folder (as protocol/CMakeLists.txt writes the server's contract beside it), so that no script
# reads CMake's own files: the version, and where the Windows installer and the Wine prefix go.
# Paths are relative to the source folder, where the scripts run; a script that runs elsewhere puts
# QBX_SOURCE_DIR before them. Included last, once the packaging has made its settings.

# The installer's settings as cpack reads them (include(CPack) leaves CPACK_PACKAGE_FILE_NAME set to
# the source package's name in its folder, so the folder's variables will not do). The Debian
# packages are no CMake product: dpkg-buildpackage builds them from debian/, where scripts/lib.sh says.
set(path_facts)
if(WIN32)
  file(STRINGS ${PROJECT_BINARY_DIR}/CPackConfig.cmake cpack_settings
       REGEX "^set\\(CPACK_(PACKAGE_DIRECTORY|PACKAGE_FILE_NAME) \"[^\"]*\"\\)$")
  foreach(setting IN LISTS cpack_settings)
    string(REGEX MATCH "^set\\((CPACK_[A-Z_]+) \"([^\"]*)\"\\)$" setting "${setting}")
    set(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endforeach()
  if(NOT CPACK_PACKAGE_DIRECTORY OR NOT CPACK_PACKAGE_FILE_NAME)
    message(FATAL_ERROR "CPackConfig.cmake: the installer's folder or file name was not found")
  endif()
  list(APPEND path_facts "QBX_PACKAGES_DIR=${CPACK_PACKAGE_DIRECTORY}"
                         "QBX_INSTALLER=${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.exe")
endif()
if(CMAKE_CROSSCOMPILING_EMULATOR AND QBX_WINE_PREFIX)
  list(APPEND path_facts "QBX_WINE_PREFIX=${QBX_WINE_PREFIX}")
endif()

set(facts_sh "# Written by cmake/build_facts.cmake when this build was configured; do not edit.\n")
set(facts "QBX_SOURCE_DIR=${PROJECT_SOURCE_DIR}" "QBX_VERSION=${PROJECT_VERSION}")
# Where the server's package puts its demo crates (qbxserver/CMakeLists.txt), for the package check.
get_property(demo_crates GLOBAL PROPERTY QBX_INSTALLED_DEMO_CRATES)
if(demo_crates)
  list(APPEND facts "QBX_INSTALLED_DEMO_CRATES=${demo_crates}")
endif()
foreach(fact IN LISTS path_facts)
  string(REGEX MATCH "^([A-Z_]+)=(.*)$" fact "${fact}")
  file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${CMAKE_MATCH_2})
  list(APPEND facts "${CMAKE_MATCH_1}=${path}")
endforeach()
foreach(fact IN LISTS facts)
  string(REGEX MATCH "^([A-Z_]+)=(.*)$" fact "${fact}")
  # In single quotes for the shell, a quote in a path closed, escaped and opened again.
  string(REPLACE "'" "'\\''" value "${CMAKE_MATCH_2}")
  string(APPEND facts_sh "${CMAKE_MATCH_1}='${value}'\n")
endforeach()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/build_facts.sh CONTENT "${facts_sh}" @ONLY)
