# Writes the web page into a C++ header, so that the program serves it without reading a file:
# cmake -DIN=page/index.html -DOUT=web_page.h -P embed_page.cmake
file(READ ${IN} text)
string(FIND "${text}" ")kgpage\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the raw string's end marker )kgpage\"")
endif()
file(WRITE ${OUT}.tmp
"// The web page, generated at build time from host/web/page/index.html (edit that file).
#pragma once

namespace kg_web {

inline constexpr char page_html[] = R\"kgpage(${text})kgpage\";

} // namespace kg_web
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
