# cmake -DPAGE=... -DOUT=....gz -DNAME=... -DSECTION=... -DVERSION=... -DPANDOC=... -DGZIP=... -P this
# Expands the page's includes (see QbxManPage.cmake), renders it with pandoc, gzips it reproducibly.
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
          # Table widths are worked out for this many columns: an 80-column terminal less the indent.
          --columns=64
          --output ${OUT}.troff ${expanded}
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "pandoc could not render ${PAGE}")
endif()
# Names such as QBX_ERR_CRATE_NOT_FOUND read badly when hyphenated: no hyphenation anywhere (the
# man macros take it from the HY register at every paragraph).
file(READ ${OUT}.troff troff)
string(REPLACE "\n.hy\n" "\n.nh\n.nr HY 0\n" troff "${troff}")
# pandoc gives a table 70 columns, which with the gaps between columns is wider than an 80-column
# terminal leaves beside the indent; narrow every column to nine tenths.
string(REGEX MATCHALL "lw\\([0-9]+\\.[0-9]n\\)" widths "${troff}")
list(REMOVE_DUPLICATES widths)
foreach(width IN LISTS widths)
  string(REGEX REPLACE "lw\\(([0-9]+)\\.([0-9])n\\)" "\\1\\2" tenths "${width}")
  math(EXPR narrow "${tenths} * 9 / 10")
  math(EXPR whole "${narrow} / 10")
  math(EXPR fraction "${narrow} % 10")
  # Written as LW( until every width is done, so no narrowed width is taken for one still to narrow.
  string(REPLACE "${width}" "LW(${whole}.${fraction}n)" troff "${troff}")
endforeach()
string(REPLACE "LW(" "lw(" troff "${troff}")
file(WRITE ${OUT}.troff "${troff}")
# -n leaves out the name and time, so the same page gives the same bytes (lintian asks for -9).
execute_process(COMMAND ${GZIP} -9n -c ${OUT}.troff OUTPUT_FILE ${OUT} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip failed on ${OUT}.troff")
endif()
