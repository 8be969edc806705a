# Writes the service address of an end-to-end run as the entry point's
# PELMAR_API_BASE_URL: -DIN=<api-base-url.txt> -DOUT=<header>
file(STRINGS ${IN} url LIMIT_COUNT 1)
if(NOT url MATCHES "^http://127\\.0\\.0\\.1:[0-9]+$")
  message(FATAL_ERROR "${IN}: expected http://127.0.0.1:<port>, found '${url}'")
endif()
file(WRITE ${OUT}.tmp "#define PELMAR_API_BASE_URL \"${url}\"\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
