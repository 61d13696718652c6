# The Windows installer (CPack's NSIS generator), included by packaging/CMakeLists.txt before CPack.
# Its script is packaging/nsis/NSIS.template.in, found before CMake's own through CPACK_MODULE_PATH.
list(PREPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})
set(CPACK_MODULE_PATH ${CMAKE_MODULE_PATH})

set(CPACK_NSIS_PACKAGE_NAME "${QBX_PRODUCT_NAME}")
set(CPACK_NSIS_DISPLAY_NAME "${QBX_PRODUCT_NAME} ${PROJECT_VERSION}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "${QBX_PRODUCT_NAME}")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)

# The program's icon for the installer and the uninstaller, in Add/Remove Programs and on the Start
# menu; the finish page offers to start the program.
set(CPACK_NSIS_MUI_ICON ${QBX_WIN32_ICON})
set(CPACK_NSIS_MUI_UNIICON ${QBX_WIN32_ICON})
set(CPACK_NSIS_EXECUTABLES_DIRECTORY bin)
set(CPACK_NSIS_INSTALLED_ICON_NAME "${CPACK_NSIS_EXECUTABLES_DIRECTORY}\\qbxnb-marks.exe,0")
set(CPACK_NSIS_MUI_FINISHPAGE_RUN qbxnb-marks.exe)

# The version resources of the installer and the uninstaller, with the facts of the programs'.
set(CPACK_QBX_COPYRIGHT "${QBX_COPYRIGHT}")
set(CPACK_QBX_INSTALLER_DESCRIPTION "Installs ${QBX_PRODUCT_NAME} ${PROJECT_VERSION}")
set(CPACK_QBX_UNINSTALLER_DESCRIPTION "Removes ${QBX_PRODUCT_NAME} ${PROJECT_VERSION}")
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(CPACK_QBX_PYTHON ${Python3_EXECUTABLE})
set(CPACK_QBX_UNINSTALLER_VERSION_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/uninstaller-version.py)

# The components page: names short enough for its list, the whole story in its description box, each
# in the user's language, from strings.nsh.
set(CPACK_QBX_INSTALLER_STRINGS ${CMAKE_CURRENT_LIST_DIR}/strings.nsh)
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  set(CPACK_COMPONENT_${upper}_DISPLAY_NAME "$(QBX_NAME_${component})")
  set(CPACK_COMPONENT_${upper}_DESCRIPTION "$(QBX_DESCRIPTION_${component})")
endforeach()
