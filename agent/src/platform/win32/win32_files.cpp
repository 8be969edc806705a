// The file seam on wide-path Win32 calls.
#include <windows.h>

#include <bcrypt.h>
#include <sddl.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/win32/win32_parts.hpp"
#include "platform/win32/win32_text.hpp"

namespace pelmar {
namespace {

namespace fs = std::filesystem;

struct FileHandle {
  HANDLE handle;
  ~FileHandle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  bool ok() const { return handle != INVALID_HANDLE_VALUE; }
};

Status last_error_status() { return fail(win32::os_error_text(GetLastError())); }

// What the agent creates is this user's alone: a protected DACL with one entry,
// full access for the current user, inherited by what a folder holds.
class PrivateSecurity {
 public:
  PrivateSecurity() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    wchar_t* sid = nullptr;
    if (size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
      const std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
      if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_,
                                                                nullptr))
        descriptor_ = nullptr;
      LocalFree(sid);
    }
    error_ = GetLastError();
    CloseHandle(token);
    attributes_ = {sizeof attributes_, descriptor_, FALSE};
  }
  ~PrivateSecurity() { LocalFree(descriptor_); }
  PrivateSecurity(const PrivateSecurity&) = delete;
  PrivateSecurity& operator=(const PrivateSecurity&) = delete;

  // None when the descriptor could not be made: nothing is created then.
  SECURITY_ATTRIBUTES* attributes() { return descriptor_ ? &attributes_ : nullptr; }
  DWORD error() const { return error_ ? error_ : ERROR_INVALID_SECURITY_DESCR; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
  DWORD error_ = 0;
};

PrivateSecurity& private_security() {
  static PrivateSecurity security;
  return security;
}

// 128 random bits in the name: nobody can name it in advance.
Result<fs::path> temporary_path(const fs::path& file) {
  unsigned char random[16];
  const NTSTATUS rc = BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (rc < 0) return fail(win32::os_error_text(ERROR_GEN_FAILURE));
  const std::string name = temporary_file_name(win32::from_wide(file.filename().native()), random);
  return file.parent_path() / win32::to_wide(name);
}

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
    if (missing.empty()) return {};
    SECURITY_ATTRIBUTES* security = private_security().attributes();
    if (!security) return fail(win32::os_error_text(private_security().error()));
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
      if (!CreateDirectoryW(it->c_str(), security) && GetLastError() != ERROR_ALREADY_EXISTS)
        return last_error_status();
    return {};
  }

  // A temporary file beside the target, flushed, then moved over it with
  // replace and write-through; on any failure the temporary file goes.
  Status replace_file(const fs::path& file, std::string_view bytes) override {
    SECURITY_ATTRIBUTES* security = private_security().attributes();
    if (!security) return fail(win32::os_error_text(private_security().error()));
    auto tmp = temporary_path(file);
    if (!tmp) return fail(std::move(tmp).error());
    Status status;
    {
      // A new file only, and a link planted at the name is never followed.
      FileHandle out{CreateFileW(tmp->c_str(), GENERIC_WRITE, 0, security, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
      if (!out.ok()) return last_error_status();
      status = write_all(out.handle, bytes);
      if (status && !FlushFileBuffers(out.handle)) status = last_error_status();
    }
    if (status && !MoveFileExW(tmp->c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      status = last_error_status();
    if (!status) DeleteFileW(tmp->c_str());
    return status;
  }

  std::string too_large_text() const override { return win32::os_error_text(ERROR_FILE_TOO_LARGE); }

  std::optional<std::string> read_file(const fs::path& file) override {
    FileHandle in{CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (!in.ok() || GetFileType(in.handle) != FILE_TYPE_DISK) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(in.handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      return std::nullopt;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(in.handle, &size) || static_cast<std::uint64_t>(size.QuadPart) > kMaxLocalFileBytes) return std::nullopt;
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

  void remove_stale_temporaries(const fs::path& file) override {
    const fs::path parent = file.parent_path().empty() ? fs::path(L".") : file.parent_path();
    const std::string name = win32::from_wide(file.filename().native());
    WIN32_FIND_DATAW entry;
    const std::wstring pattern = (parent / file.filename()).native() + L".tmp-*";
    HANDLE search = FindFirstFileW(pattern.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
      // Never a folder; a link is removed itself, never what it points to.
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
          !is_temporary_file_of(win32::from_wide(entry.cFileName), name))
        continue;
      DeleteFileW((parent / entry.cFileName).c_str());
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
};

}  // namespace

FileSystem& win32_files() {
  static Win32Files files;
  return files;
}

}  // namespace pelmar
