# cmake -DPAGE=... -DOUT=....gz -DNAME=... -DSECTION=... -DVERSION=... -DPANDOC=... -DFILTER=....lua -DGZIP=...
#       -P this
# Expands the page's includes (see QbxManPage.cmake), renders it with pandoc through the filter
# man_page.lua, gzips it reproducibly.
get_filename_component(page_dir ${PAGE} DIRECTORY)
file(READ ${PAGE} text)

string(REGEX MATCHALL "<!-- include [^#\n]+#[^ \n]+ -->" includes "${text}")
foreach(directive IN LISTS includes)
  string(REGEX REPLACE "^<!-- include ([^#]+)#(.+) -->$" "\\1;\\2" parts "${directive}")
  list(GET parts 0 file)
  list(GET parts 1 part)
  file(READ ${page_dir}/${file} source)
  set(begin "<!-- begin ${part} -->\n")
  set(end "<!-- end ${part} -->")
  string(FIND "${source}" "${begin}" from)
  string(FIND "${source}" "${end}" to)
  if(from EQUAL -1 OR to EQUAL -1 OR to LESS from)
    message(FATAL_ERROR "${PAGE}: ${file} has no part \"${part}\" (between \"${begin}\" and \"${end}\")")
  endif()
  string(LENGTH "${begin}" skip)
  math(EXPR from "${from} + ${skip}")
  math(EXPR length "${to} - ${from}")
  string(SUBSTRING "${source}" ${from} ${length} fragment)
  string(REPLACE "${directive}" "${fragment}" text "${text}")
endforeach()

string(TOUPPER ${NAME} title)
set(expanded ${OUT}.md)
file(WRITE ${expanded} "${text}")
execute_process(
  COMMAND ${PANDOC} --standalone --from markdown --to man
          --metadata title=${title} --metadata section=${SECTION}
          --metadata "footer=qbxnb marks ${VERSION}" --metadata "header=qbxnb marks"
          # Ragged right: the narrow columns of the tables cannot be justified without gaps.
          --variable adjusting=l
          # Tables whose widths man works out at the terminal's width, names that never break.
          --lua-filter ${FILTER}
          --output ${OUT}.troff ${expanded}
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "pandoc could not render ${PAGE}")
endif()
# -n leaves out the name and time, so the same page gives the same bytes (lintian asks for -9).
execute_process(COMMAND ${GZIP} -9n -c ${OUT}.troff OUTPUT_FILE ${OUT} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip failed on ${OUT}.troff")
endif()
