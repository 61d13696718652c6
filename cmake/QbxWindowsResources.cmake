# What every Windows program and DLL of the project carries besides its code, from one template each
# (cmake/windows/): the version resource and the application manifest. The facts they show are the
# project's, read once here, and the installer (packaging/nsis/) shows the same:
#   QBX_PRODUCT_NAME      the product's name
#   QBX_COPYRIGHT         the copyright line of LICENSE, as it stands there
#   QBX_COPYRIGHT_HOLDER  whom it names: the company of the version resources, the installer's publisher
set(QBX_PRODUCT_NAME "qbxnb marks")
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE QBX_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright \\([cC]\\) [0-9, -]+ " "" QBX_COPYRIGHT_HOLDER "${QBX_COPYRIGHT}")
if(NOT QBX_COPYRIGHT OR QBX_COPYRIGHT_HOLDER STREQUAL QBX_COPYRIGHT)
  message(FATAL_ERROR "LICENSE: no line \"Copyright (c) <year> <holder>\"")
endif()
# The supported Windows versions, for the manifests that include @QBX_MANIFEST_COMPATIBILITY@.
file(READ ${CMAKE_CURRENT_LIST_DIR}/windows/compatibility.manifest.xml QBX_MANIFEST_COMPATIBILITY)
string(REGEX REPLACE "\n$" "" QBX_MANIFEST_COMPATIBILITY "${QBX_MANIFEST_COMPATIBILITY}")
set(QBX_WINDOWS_RESOURCES_DIR ${CMAKE_CURRENT_LIST_DIR}/windows)

# qbx_version_resource(<target> DESCRIPTION <text>)
#
# Gives the program or DLL <target> its VERSIONINFO: file and product version the project version,
# the product's name, company and copyright, <text> as its description, and its own file name. Does
# nothing where the build is not for Windows, so a folder calls it for every platform.
function(qbx_version_resource target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION" "")
  if(NOT arg_DESCRIPTION OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qbx_version_resource(<target> DESCRIPTION <text>): got ${ARGV}")
  endif()
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(QBX_RC_FILE_TYPE VFT_DLL)
  else()
    set(QBX_RC_FILE_TYPE VFT_APP)
  endif()
  # A quote in a resource script's string is written twice.
  foreach(fact DESCRIPTION:arg_DESCRIPTION COMPANY:QBX_COPYRIGHT_HOLDER COPYRIGHT:QBX_COPYRIGHT
               PRODUCT:QBX_PRODUCT_NAME)
    string(REPLACE ":" ";" fact "${fact}")
    list(GET fact 0 name)
    list(GET fact 1 variable)
    string(REPLACE "\"" "\"\"" QBX_RC_${name} "${${variable}}")
  endforeach()
  # The names as the build makes them, filled in when the build system is generated.
  set(QBX_RC_ORIGINAL_FILENAME "$<TARGET_FILE_NAME:${target}>")
  set(QBX_RC_INTERNAL_NAME "$<TARGET_FILE_PREFIX:${target}>$<TARGET_FILE_BASE_NAME:${target}>")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.version.rc)
  configure_file(${QBX_WINDOWS_RESOURCES_DIR}/version.rc.in ${rc}.in @ONLY)
  file(GENERATE OUTPUT ${rc} INPUT ${rc}.in)
  target_sources(${target} PRIVATE ${rc})
endfunction()

# qbx_windows_manifest(<object library> <manifest template>)
#
# An object library holding the application manifest made from <manifest template> (@ONLY, with
# @QBX_MANIFEST_COMPATIBILITY@ among the variables), to link into a program and into the tests that
# must run as it does.
function(qbx_windows_manifest library template)
  get_filename_component(name ${template} NAME)
  set(QBX_MANIFEST_FILE ${CMAKE_CURRENT_BINARY_DIR}/${name})
  configure_file(${template} ${QBX_MANIFEST_FILE} @ONLY)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${library}.rc)
  configure_file(${QBX_WINDOWS_RESOURCES_DIR}/manifest.rc.in ${rc} @ONLY)
  add_library(${library} OBJECT ${rc})
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${QBX_MANIFEST_FILE})
endfunction()
