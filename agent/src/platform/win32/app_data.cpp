#include "platform/win32/app_data.hpp"

#include <windows.h>
#include <shlobj.h>
#include <knownfolders.h>

#include <atomic>
#include <memory>

#include "platform/win32/win32_text.hpp"

namespace pelmar::win32 {
namespace fs = std::filesystem;

Result<fs::path> roaming_app_data_dir(std::string_view identifier) {
  wchar_t* folder = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder);
  std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> owned(folder, &CoTaskMemFree);
  if (FAILED(hr) || folder == nullptr)
    return fail(os_error_text(HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : static_cast<std::uint32_t>(hr)));
  // std::filesystem::path holds UTF-16 on Windows: no narrow code page on the way.
  return fs::path(std::wstring(folder)) / fs::path(to_wide(identifier));
}

namespace {

struct FileHandle {
  HANDLE handle;
  ~FileHandle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

Status write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return fail(os_error_text(GetLastError()));
    bytes.remove_prefix(written);
  }
  return {};
}

}  // namespace

Status replace_file(const fs::path& file, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  fs::path tmp = file;
  tmp += L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
  Status status;
  {
    FileHandle out{CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (out.handle == INVALID_HANDLE_VALUE) return fail(os_error_text(GetLastError()));
    status = write_all(out.handle, bytes);
    if (status && !FlushFileBuffers(out.handle)) status = fail(os_error_text(GetLastError()));
  }
  if (status && !MoveFileExW(tmp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    status = fail(os_error_text(GetLastError()));
  if (!status) DeleteFileW(tmp.c_str());
  return status;
}

}  // namespace pelmar::win32
