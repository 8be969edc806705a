#pragma once
// The print spooler seam: the calls of the Windows spooler that raw printing
// and the printer listing need, with the same success/failure conventions
// (false or 0 on failure, the reason in the thread's last error).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pelmar {

using PrinterHandle = void*;

// Level-1 document description (DOC_INFO_1W).
struct SpoolerDocInfo {
  std::u16string name;
  std::optional<std::u16string> output_file;
  std::u16string datatype;
};

// Layout of one level-4 printer entry (PRINTER_INFO_4W); the strings live in
// the same buffer, after the entries.
struct PrinterInfo4 {
  const char16_t* printer_name;
  const char16_t* server_name;
  std::uint32_t attributes;
};

inline constexpr std::uint32_t kEnumLocalAndConnections = 0x2 | 0x4;

// Level-4 entries for `names` (a null entry stands for a missing name), as an
// enumeration writes them: the entries, then their zero-terminated names.
std::size_t printer_info4_size(std::span<const std::optional<std::u16string>> names);
// `buffer` must hold printer_info4_size(names) bytes, aligned for the entries.
void pack_printer_info4(std::span<std::byte> buffer, std::span<const std::optional<std::u16string>> names);

class SpoolerApi {
 public:
  virtual ~SpoolerApi() = default;

  // `name` is UTF-16 without terminator.
  virtual bool open_printer(std::u16string_view name, PrinterHandle& handle) = 0;
  // The job identifier, 0 on failure.
  virtual std::uint32_t start_doc(PrinterHandle handle, const SpoolerDocInfo& info) = 0;
  virtual bool start_page(PrinterHandle handle) = 0;
  virtual bool write(PrinterHandle handle, std::span<const std::byte> data, std::uint32_t& written) = 0;
  virtual bool end_page(PrinterHandle handle) = 0;
  virtual bool end_doc(PrinterHandle handle) = 0;
  virtual bool close_printer(PrinterHandle handle) = 0;

  // Level-4 entries: writes the byte count needed and the number of entries
  // written; fails (insufficient buffer) when `buffer` is too small.
  virtual bool enum_printers(std::uint32_t flags, std::span<std::byte> buffer, std::uint32_t& needed,
                             std::uint32_t& returned) = 0;

  // The calling thread's last error (Windows error number).
  virtual std::uint32_t last_error() = 0;
  // The system's message for an HRESULT, untrimmed; none when it has none.
  virtual std::optional<std::string> system_message(std::uint32_t hresult) = 0;
};

}  // namespace pelmar
