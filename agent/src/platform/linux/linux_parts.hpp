#pragma once
// The Linux implementations that make_platform() gathers. Each lives for the
// whole process.
#include <memory>
#include <string>
#include <system_error>

#include "api/http_transport.hpp"
#include "core/result.hpp"
#include "platform/data_protection.hpp"
#include "platform/files.hpp"
#include "platform/gdi.hpp"
#include "platform/spooler.hpp"

namespace pelmar {

SpoolerApi& cups_spooler();
GdiApi& cairo_gdi();
DataProtection& secret_service_protection();
FileSystem& posix_files();

// The libcurl client: its own connection cache, no cookies, no redirects,
// proxies from the environment, TLS peer and host checks. Fails only when
// libcurl cannot be set up; the text describes the fault.
Result<std::shared_ptr<HttpClient>> new_curl_http_client(const HttpClientOptions& options);

// "<system message> (os error N)", the message read in the locale's encoding.
std::string fs_error_text(const std::error_code& ec);

}  // namespace pelmar
