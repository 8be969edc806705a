#pragma once
// The API client as the worker and the commands build it.
#include <string>

#include "api/client.hpp"
#include "core/result.hpp"
#include "platform/platform.hpp"

namespace pelmar {

// Building fails only when the installation is broken: the fault is written to
// standard error as "Configuração HTTP inválida: …" and returned as that text.
Result<ApiClient> open_api_client(const Platform& platform, std::string base_url);

}  // namespace pelmar
