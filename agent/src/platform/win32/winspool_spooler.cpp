// The spooler seam on winspool: each call is the Windows call of the same
// name, and the last error is the thread's own.
#include <windows.h>
#include <winspool.h>

#include <cstddef>

#include "platform/win32/win32_parts.hpp"
#include "platform/win32/win32_text.hpp"

namespace pelmar {
namespace {

// Puts the spooler seam on winspool by forwarding each method to its Windows call and converting
// the seam's UTF-16 strings, spans and 32-bit counts to the Windows types. The static asserts pin
// the seam's PrinterInfo4 layout to PRINTER_INFO_4W, so a buffer that EnumPrintersW fills at level
// 4 can be read as PrinterInfo4 records. winspool_spooler hands out one instance that keeps no
// state of its own.
static_assert(sizeof(PrinterInfo4) == sizeof(PRINTER_INFO_4W));
static_assert(offsetof(PrinterInfo4, printer_name) == offsetof(PRINTER_INFO_4W, pPrinterName));
static_assert(offsetof(PrinterInfo4, server_name) == offsetof(PRINTER_INFO_4W, pServerName));
static_assert(offsetof(PrinterInfo4, attributes) == offsetof(PRINTER_INFO_4W, Attributes));

class WinspoolSpooler final : public SpoolerApi {
 public:
  bool open_printer(std::u16string_view name, PrinterHandle& handle) override {
    // OpenPrinterW needs a NUL-terminated, non-const string, which a string_view does not give, so
    // the name is copied first.
    std::u16string terminated(name);
    HANDLE opened = nullptr;
    // On failure `handle` is left as it was.
    if (!OpenPrinterW(win32::wide_mutable(terminated), &opened, nullptr)) {
      win32::KeepLastError keep;
      return false;
    }
    handle = opened;
    return true;
  }

  std::uint32_t start_doc(PrinterHandle handle, const SpoolerDocInfo& info) override {
    // DOC_INFO_1W takes non-const pointers, so the name, datatype and output file are copied into
    // locals that outlive the StartDocPrinterW call. A missing output file is passed as a null
    // pointer, not as a string.
    std::u16string name = info.name;
    std::u16string datatype = info.datatype;
    std::u16string output = info.output_file.value_or(u"");
    DOC_INFO_1W doc{win32::wide_mutable(name), info.output_file ? win32::wide_mutable(output) : nullptr,
                    win32::wide_mutable(datatype)};
    // Level 1 matches the DOC_INFO_1W passed. The job id returned is 0 on failure, and callers
    // test for that.
    const DWORD job = StartDocPrinterW(handle, 1, reinterpret_cast<BYTE*>(&doc));
    win32::KeepLastError keep;
    return job;
  }

  bool start_page(PrinterHandle handle) override { return StartPagePrinter(handle); }

  bool write(PrinterHandle handle, std::span<const std::byte> data, std::uint32_t& written) override {
    DWORD count = 0;
    // WritePrinter takes a non-const buffer, hence the const_cast. The count written is copied out
    // even when the call fails.
    const BOOL ok = WritePrinter(handle, const_cast<std::byte*>(data.data()), static_cast<DWORD>(data.size()), &count);
    written = count;
    return ok;
  }

  bool end_page(PrinterHandle handle) override { return EndPagePrinter(handle); }
  bool end_doc(PrinterHandle handle) override { return EndDocPrinter(handle); }
  bool close_printer(PrinterHandle handle) override { return ClosePrinter(handle); }

  bool enum_printers(std::uint32_t flags, std::span<std::byte> buffer, std::uint32_t& needed,
                     std::uint32_t& returned) override {
    DWORD need = 0;
    DWORD count = 0;
    // Level 4 matches PrinterInfo4. An empty buffer goes in as null, which lets a first call learn
    // the size in `needed`.
    const BOOL ok = EnumPrintersW(flags, nullptr, 4, buffer.empty() ? nullptr : reinterpret_cast<BYTE*>(buffer.data()),
                                  static_cast<DWORD>(buffer.size()), &need, &count);
    needed = need;
    returned = count;
    return ok;
  }

  std::uint32_t last_error() override { return GetLastError(); }

  std::optional<std::string> system_message(std::uint32_t hresult) override {
    return win32::system_message(hresult);
  }
};

}  // namespace

// The function-local static builds one instance on first use, and C++ initializes it only once
// even when first calls run at the same time.
SpoolerApi& winspool_spooler() {
  static WinspoolSpooler spooler;
  return spooler;
}

}  // namespace pelmar
