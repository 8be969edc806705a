#pragma once
// WinHTTP behind the transport seam.
#include <memory>

#include "api/http_transport.hpp"
#include "core/result.hpp"

namespace pelmar {

// One WinHTTP session (its own connection pool): no cookies, no redirects,
// no User-Agent, Accept */*, the system's proxy, certificate checks on. The
// blocking WinHTTP calls run on the client's own few threads, so callers'
// run times never wait on the network. Fails when WinHTTP cannot be opened.
Result<std::shared_ptr<HttpClient>> new_winhttp_client(const HttpClientOptions& options);

}  // namespace pelmar
