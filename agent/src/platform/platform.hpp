#pragma once
// Every seam of the operating system in one object: the print spooler, the
// graphics interface, per-user data protection, the HTTP client, the local
// files and the application data directory. make_platform() builds it once
// at start-up and it is handed down from there (the command context and the
// worker hold it); tests build one from fakes and real parts.
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "core/result.hpp"

namespace pelmar {

class SpoolerApi;
class GdiApi;
class DataProtection;
class FileSystem;
class HttpClient;
struct HttpClientOptions;

using HttpClientFactory = std::function<Result<std::shared_ptr<HttpClient>>(const HttpClientOptions&)>;

// The per-user application data folder joined with the application
// identifier; the error is the system's text.
using AppDataDirFinder = std::function<Result<std::filesystem::path>(std::string_view identifier)>;

// The parts are not owned: the system's live for the whole process, a test's
// fakes for the test.
struct Platform {
  SpoolerApi* spooler = nullptr;
  GdiApi* gdi = nullptr;
  DataProtection* protection = nullptr;
  FileSystem* files = nullptr;
  HttpClientFactory http_client;
  AppDataDirFinder app_data_dir;
};

// This operating system's platform.
Platform make_platform();

}  // namespace pelmar
