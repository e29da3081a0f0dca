# Writes a page into a C++ header, so that the program serves it without reading a file; each
# /*kg:include NAME*/ in the page (in a <style> or a <script>) is replaced by the file NAME of
# the folder PARTS, the parts that the pages share:
# cmake -DIN=page/index.html -DOUT=page.h -DSOURCE=host/web/page/index.html -DNAMESPACE=kg_web
#       -DNAME=page_html -DPARTS=host/web/page -P embed_page.cmake
file(READ ${IN} text)
string(REGEX MATCHALL "/\\*kg:include [A-Za-z0-9_.-]+\\*/" markers "${text}")
if(markers)
  list(REMOVE_DUPLICATES markers)
endif()
foreach(marker IN LISTS markers)
  string(REGEX REPLACE "^/\\*kg:include (.+)\\*/$" "\\1" part "${marker}")
  if(NOT EXISTS ${PARTS}/${part})
    message(FATAL_ERROR "${IN} includes ${part}, which ${PARTS} does not hold")
  endif()
  file(READ ${PARTS}/${part} content)
  string(REPLACE "${marker}" "${content}" text "${text}")
endforeach()
string(FIND "${text}" ")kgpage\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the raw string's end marker )kgpage\"")
endif()
file(WRITE ${OUT}.tmp
"// A page, generated at build time from ${SOURCE} and the parts it includes (edit those).
#pragma once

namespace ${NAMESPACE} {

inline constexpr char ${NAME}[] = R\"kgpage(${text})kgpage\";

} // namespace ${NAMESPACE}
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
