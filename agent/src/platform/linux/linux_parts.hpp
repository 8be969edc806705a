#pragma once
// The Linux implementations that make_platform() gathers. Each lives for the
// whole process.
#include <chrono>
#include <memory>
#include <string>
#include <system_error>

#include "core/result.hpp"
#include "platform/data_protection.hpp"
#include "platform/files.hpp"
#include "platform/gdi.hpp"
#include "platform/http_client.hpp"
#include "platform/spooler.hpp"

namespace pelmar {

// How long one request to the print server may take before its step fails:
// a server that hangs (or is stopped) would otherwise hold the caller, the
// worker included, for as long as it hangs.
struct CupsTimeLimits {
  // Connecting, listing the queues, looking up a queue or a job, creating
  // or cancelling a job.
  std::chrono::milliseconds lookup{5000};
  // Sending one document and CUPS's answer to it: long enough for the largest
  // receipt on a slow server.
  std::chrono::milliseconds document{60000};
};
inline constexpr CupsTimeLimits kCupsTimeLimits{};

// The spooler on CUPS with kCupsTimeLimits.
SpoolerApi& cups_spooler();
// One with limits of its own (the tests of the limits).
std::unique_ptr<SpoolerApi> new_cups_spooler(CupsTimeLimits limits);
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
