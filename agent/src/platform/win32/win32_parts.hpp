#pragma once
// The Windows implementations that make_platform() gathers. Each lives for
// the whole process.
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/result.hpp"
#include "platform/data_protection.hpp"
#include "platform/files.hpp"
#include "platform/gdi.hpp"
#include "platform/http_client.hpp"
#include "platform/spooler.hpp"

namespace pelmar {

SpoolerApi& winspool_spooler();
GdiApi& gdi32_gdi();
// DPAPI in the current user's scope.
DataProtection& dpapi_protection();
// Wide-path file calls; replacement through MoveFileExW (replace, write-through).
FileSystem& win32_files();

// Asynchronous WinHTTP sessions (their own connection pools): no cookies, no
// redirects, no User-Agent, Accept */*, certificate checks on, TLS 1.2 and,
// where the system has it, 1.3. The proxy comes from http_proxy, https_proxy
// and no_proxy, else from the system's settings. The connect limit covers TCP,
// proxy tunnel and TLS handshake; the total runs from the start of a request
// to the end of its body, and reaching either closes the request. Callers'
// run times never wait on the network. Fails when WinHTTP cannot be opened.
Result<std::shared_ptr<HttpClient>> new_winhttp_client(const HttpClientOptions& options);

// The roaming application data folder (FOLDERID_RoamingAppData) joined with
// `identifier`; the error is the file system error text.
Result<std::filesystem::path> roaming_app_data_dir(std::string_view identifier);

}  // namespace pelmar
