/*
 * Lays out level-4 printer entries as an enumeration writes them: the fixed-size entries first,
 * then each present name as a zero-terminated UTF-16 string, with each entry's pointer aimed into
 * the same buffer.
 */
#include "platform/spooler.hpp"

#include <cstring>

namespace pelmar {

std::size_t printer_info4_size(std::span<const std::optional<std::u16string>> names) {
  // Example: the names "A" and none need two entries plus 4 bytes for "A" and its terminator.
  std::size_t size = names.size() * sizeof(PrinterInfo4);
  for (const auto& name : names)
    if (name) size += (name->size() + 1) * sizeof(char16_t);
  return size;
}

void pack_printer_info4(std::span<std::byte> buffer, std::span<const std::optional<std::u16string>> names) {
  std::byte* strings = buffer.data() + names.size() * sizeof(PrinterInfo4);
  for (std::size_t i = 0; i < names.size(); ++i) {
    PrinterInfo4 entry{nullptr, nullptr, 0x40 /* local */};
    if (names[i]) {
      const std::size_t bytes = (names[i]->size() + 1) * sizeof(char16_t);
      std::memcpy(strings, names[i]->c_str(), bytes);
      entry.printer_name = reinterpret_cast<const char16_t*>(strings);
      strings += bytes;
    }
    std::memcpy(buffer.data() + i * sizeof(PrinterInfo4), &entry, sizeof entry);
  }
}

}  // namespace pelmar
