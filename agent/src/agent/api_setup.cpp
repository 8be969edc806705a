/*
 * Builds the API client over the platform's HTTP client; a failed build is printed to standard
 * error and returned as that same text.
 */
#include "agent/api_setup.hpp"

#include "core/console.hpp"

namespace pelmar {

Result<ApiClient> open_api_client(const Platform& platform, std::string base_url) {
  auto client = new_api_client(platform.http_client, std::move(base_url));
  if (!client) {
    auto text = "Configuração HTTP inválida: " + client.error();
    console_err(text);
    return fail(std::move(text));
  }
  return client;
}

}  // namespace pelmar
