/*
 * Returns the API address the build defines; building without it fails.
 */
#include "api/client.hpp"

#ifndef PELMAR_API_BASE_URL
#error "PELMAR_API_BASE_URL must be set by the build"
#endif

namespace pelmar {

std::string_view api_base_url() { return PELMAR_API_BASE_URL; }

}  // namespace pelmar
