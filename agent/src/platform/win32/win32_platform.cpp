/*
 * Assembles the Windows Platform from process-lifetime spooler, GDI, DPAPI and file singletons,
 * plus factories for WinHTTP clients and roaming data folders.
 */
#include "platform/platform.hpp"
#include "platform/win32/win32_parts.hpp"

namespace pelmar {

Platform make_platform() {
  return Platform{
      .spooler = &winspool_spooler(),
      .gdi = &gdi32_gdi(),
      .protection = &dpapi_protection(),
      .files = &win32_files(),
      .http_client = new_winhttp_client,
      .app_data_dir = roaming_app_data_dir,
      .names = kWindowsNames,
  };
}

}  // namespace pelmar
