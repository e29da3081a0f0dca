# Writes serve's page into a C++ header, so that the program serves it without reading a file:
# cmake -DIN=page/index.html -DOUT=serve_page.h -P embed_serve_page.cmake
file(READ ${IN} text)
string(FIND "${text}" ")kgserve\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the raw string's end marker )kgserve\"")
endif()
file(WRITE ${OUT}.tmp
"// serve's page, generated at build time from host/serve/page/index.html (edit that file).
#pragma once

namespace kg_serve {

inline constexpr char serve_page_html[] = R\"kgserve(${text})kgserve\";

} // namespace kg_serve
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
