/*
 * Finds the roaming application data folder through the shell and appends the identifier, keeping
 * the path in UTF-16 throughout.
 */
#include <windows.h>
#include <shlobj.h>
#include <knownfolders.h>

#include <memory>

#include "platform/win32/win32_parts.hpp"
#include "platform/win32/win32_text.hpp"

namespace pelmar {

Result<std::filesystem::path> roaming_app_data_dir(std::string_view identifier) {
  wchar_t* folder = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder);
  // The buffer is owned before the check, so it is freed on the failure path and on the success
  // path.
  std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> owned(folder, &CoTaskMemFree);
  // An HRESULT in the Win32 facility is reduced to its error code for the text; any other failure
  // passes the HRESULT itself.
  if (FAILED(hr) || folder == nullptr)
    return fail(win32::os_error_text(HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr)
                                                                            : static_cast<std::uint32_t>(hr)));
  // std::filesystem::path holds UTF-16 on Windows: no narrow code page on the way.
  return std::filesystem::path(std::wstring(folder)) / std::filesystem::path(win32::to_wide(identifier));
}

}  // namespace pelmar
