# Man pages: written in Markdown beside the program they describe, rendered to troff with pandoc at
# build time, installed gzipped into the package of that program.
#
#   qbx_man_page(<name>.<section>.md COMPONENT <package>)
#
# A line "<!-- include FILE#PART -->" in the page stands for the text between "<!-- begin PART -->" and
# "<!-- end PART -->" in FILE (a path relative to the page), so a table that a README shows as well is
# written once. A page that names several things in its NAME section ("qbxapi, QBX_Init, QBX_Open -
# ...", as a C library's page does) is installed under each of the other names too, as a link to it
# (a page holding ".so man3/qbxapi.3"), so that man QBX_Open finds it. Without pandoc no page is built, unless QBX_REQUIRE_MAN_PAGES asks for them (the
# Debian build does).
option(QBX_REQUIRE_MAN_PAGES "Fail the configure step when pandoc is missing" OFF)
find_program(QBX_PANDOC pandoc)
find_program(QBX_GZIP gzip)
if(NOT QBX_PANDOC OR NOT QBX_GZIP)
  if(QBX_REQUIRE_MAN_PAGES)
    message(FATAL_ERROR "The man pages need pandoc and gzip (scripts/deps.sh package)")
  endif()
  message(STATUS "pandoc not found: no man pages")
endif()
set(QBX_MAN_RENDER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/render_man_page.cmake)
set(QBX_MAN_FILTER ${CMAKE_CURRENT_LIST_DIR}/man_page.lua)
set(QBX_MAN_PAGE_TEST ${CMAKE_CURRENT_LIST_DIR}/tests/man_page_fits.sh)

function(qbx_man_page source)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "COMPONENT" "")
  # Windows has no man pages.
  if(NOT QBX_PANDOC OR NOT QBX_GZIP OR WIN32)
    return()
  endif()
  if(NOT source MATCHES "^(.+)\\.([1-8])\\.md$")
    message(FATAL_ERROR "qbx_man_page: ${source} is not named <name>.<section>.md")
  endif()
  set(name ${CMAKE_MATCH_1})
  set(section ${CMAKE_MATCH_2})
  set(page ${CMAKE_CURRENT_SOURCE_DIR}/${source})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/man/${name}.${section}.gz)

  # The included files are dependencies too: a change to a README table renders the page again.
  set(depends ${page} ${QBX_MAN_RENDER_SCRIPT} ${QBX_MAN_FILTER})
  file(STRINGS ${page} includes REGEX "^<!-- include [^#]+#[^ ]+ -->$")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^<!-- include ([^#]+)#.*$" "\\1" included "${line}")
    list(APPEND depends ${CMAKE_CURRENT_SOURCE_DIR}/${included})
  endforeach()
  list(REMOVE_DUPLICATES depends)

  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DPAGE=${page} -DOUT=${out} -DNAME=${name} -DSECTION=${section}
            -DVERSION=${PROJECT_VERSION} -DPANDOC=${QBX_PANDOC} -DFILTER=${QBX_MAN_FILTER} -DGZIP=${QBX_GZIP}
            -P ${QBX_MAN_RENDER_SCRIPT}
    DEPENDS ${depends}
    COMMENT "Man page ${name}(${section})"
    VERBATIM)
  add_custom_target(man_${name} ALL DEPENDS ${out})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${arg_COMPONENT})

  # The other names of the NAME section: its first paragraph, "name, name, ... - what it is".
  # Configuring reads them, so an edit of the page configures again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${page})
  file(READ ${page} text)
  if(NOT text MATCHES "(^|\n)# NAME\n+([^\n]+(\n[^\n]+)*)")
    message(FATAL_ERROR "qbx_man_page: ${source} has no NAME section")
  endif()
  string(REGEX REPLACE "\n" " " name_line "${CMAKE_MATCH_2}")
  if(NOT name_line MATCHES "^([^ ,]+(, [^ ,]+)*) - ")
    message(FATAL_ERROR "qbx_man_page: the NAME of ${source} is not \"name, name - what it is\": ${name_line}")
  endif()
  string(REPLACE ", " ";" names "${CMAKE_MATCH_1}")
  list(POP_FRONT names first)
  if(NOT first STREQUAL name)
    message(FATAL_ERROR "qbx_man_page: the NAME of ${source} starts with ${first}, not ${name}")
  endif()
  foreach(link IN LISTS names)
    set(link_page ${CMAKE_CURRENT_BINARY_DIR}/man/${link}.${section})
    file(WRITE ${link_page} ".so man${section}/${name}.${section}\n")
    execute_process(COMMAND ${QBX_GZIP} -9nf ${link_page} COMMAND_ERROR_IS_FATAL ANY)
    install(FILES ${link_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${arg_COMPONENT})
  endforeach()

  # The page as man shows it fits the terminal, at two widths.
  if(BUILD_TESTING)
    add_test(NAME man.${name}.${section}.fits
      COMMAND bash ${QBX_MAN_PAGE_TEST} ${out} ${out}.md)
  endif()
endfunction()
