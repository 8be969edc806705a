# Writes the service address of an end-to-end run as the program's
# api_base_url(): -DIN=<api-base-url.txt> -DOUT=<source>
file(STRINGS ${IN} url LIMIT_COUNT 1)
if(NOT url MATCHES "^http://127\\.0\\.0\\.1:[0-9]+$")
  message(FATAL_ERROR "${IN}: expected http://127.0.0.1:<port>, found '${url}'")
endif()
file(WRITE ${OUT}.tmp "// Generated for one end-to-end run; do not edit.
#include \"api/client.hpp\"

namespace pelmar {

std::string_view api_base_url() { return \"${url}\"; }

}  // namespace pelmar
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
