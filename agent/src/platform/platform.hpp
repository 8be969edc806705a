#pragma once
// Every seam of the operating system in one object: the print spooler, the
// graphics interface, per-user data protection, the HTTP client, the local
// files, the application data directory and the words that name the system.
// make_platform() builds it once at start-up and it is handed down from there
// (the command context and the worker hold it); tests build one from fakes
// and real parts.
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

// How printing's console lines and failure texts name this system. Only the
// words change: every stored value (a printer's `connection_type`) is the
// same on each system.
struct SystemNames {
  std::string_view operating_system;  // "Sistema operacional: {}"
  std::string_view print_method;      // "Método: {}"
  // "{} encontrou {} impressora(s)."; "Impressora {}: {}"; "Código do {}: {}";
  // "Erro ao listar impressoras do {}: {}"; "Nome da impressora do {} não encontrado."
  std::string_view spooler;
  std::string_view raw_job;  // "Impressão via {}"
};

inline constexpr SystemNames kWindowsNames{"Windows", "Windows Print Spooler", "Windows", "Windows Spooler"};
// On Linux the printers are CUPS queues and a failed step's number is a CUPS
// status, not a Windows error.
inline constexpr SystemNames kLinuxNames{"Linux", "CUPS", "CUPS", "CUPS"};

// The parts are not owned: the system's live for the whole process, a test's
// fakes for the test.
struct Platform {
  SpoolerApi* spooler = nullptr;
  GdiApi* gdi = nullptr;
  DataProtection* protection = nullptr;
  FileSystem* files = nullptr;
  HttpClientFactory http_client;
  AppDataDirFinder app_data_dir;
  SystemNames names;
};

// This operating system's platform.
Platform make_platform();

}  // namespace pelmar
