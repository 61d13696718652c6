# Read by cpack for each generator (CPACK_PROJECT_CONFIG_FILE). The Debian generator puts the
# project's one-line summary in front of every package's own description, which already begins with
# its synopsis; without the summary each package's description stands as written.
if(CPACK_GENERATOR STREQUAL "DEB")
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
endif()
