// The file seam on wide-path Win32 calls.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/win32/win32_parts.hpp"
#include "platform/win32/win32_text.hpp"

namespace pelmar {
namespace {

namespace fs = std::filesystem;

// The agent's files are small; anything larger is not one of them.
constexpr LONGLONG kLargestFile = 1 << 20;

struct FileHandle {
  HANDLE handle;
  ~FileHandle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  bool ok() const { return handle != INVALID_HANDLE_VALUE; }
};

Status last_error_status() { return fail(win32::os_error_text(GetLastError())); }

Status write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return last_error_status();
    bytes.remove_prefix(written);
  }
  return {};
}

class Win32Files final : public FileSystem {
 public:
  // Each missing folder from the top down, so the error is the Windows error
  // of the call that failed (a file in the way gives "path not found").
  Status create_parent_dirs(const fs::path& file) override {
    const fs::path parent = file.parent_path();
    if (parent.empty()) return {};
    std::vector<fs::path> missing;
    for (fs::path p = parent; !p.empty() && p != p.root_path(); p = p.parent_path()) {
      const DWORD attributes = GetFileAttributesW(p.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES) {
        // A file where a folder belongs: the path cannot be made.
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return fail(win32::os_error_text(ERROR_PATH_NOT_FOUND));
        break;
      }
      missing.push_back(p);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
      if (!CreateDirectoryW(it->c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return last_error_status();
    return {};
  }

  // A temporary file beside the target, flushed, then moved over it with
  // replace and write-through; on any failure the temporary file goes.
  Status write_file_replacing(const fs::path& file, std::string_view bytes) override {
    static std::atomic<unsigned> counter{0};
    fs::path tmp = file;
    tmp += L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
    Status status;
    {
      FileHandle out{CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)};
      if (!out.ok()) return last_error_status();
      status = write_all(out.handle, bytes);
      if (status && !FlushFileBuffers(out.handle)) status = last_error_status();
    }
    if (status && !MoveFileExW(tmp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      status = last_error_status();
    if (!status) DeleteFileW(tmp.c_str());
    return status;
  }

  std::optional<std::string> read_file(const fs::path& file) override {
    FileHandle in{CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (!in.ok() || GetFileType(in.handle) != FILE_TYPE_DISK) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(in.handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      return std::nullopt;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(in.handle, &size) || size.QuadPart > kLargestFile) return std::nullopt;
    std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (!bytes.empty() && (!ReadFile(in.handle, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)))
      return std::nullopt;
    bytes.resize(read);
    return bytes;
  }

  Status remove_file_if_present(const fs::path& file) override {
    if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) return {};  // no metadata: nothing to remove
    // Only a file: a folder standing at the path is an error, never removed.
    if (!DeleteFileW(file.c_str())) return last_error_status();
    return {};
  }
};

}  // namespace

FileSystem& win32_files() {
  static Win32Files files;
  return files;
}

}  // namespace pelmar
