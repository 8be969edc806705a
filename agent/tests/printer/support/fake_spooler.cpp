/*
 * Implements a scripted spooler. Every call except enumeration goes through step, which logs the
 * name, keeps the handle it received, and then either fails with the error scripted in failures or
 * succeeds and leaves error_after_success. open_printer hands out the address of a private token,
 * so tests can check that each later call got that same handle. enum_printers acts out the
 * two-call pattern: an empty buffer fails with 122 and reports the needed size, and a large enough
 * buffer is filled with packed entries.
 */
#include "printer/support/fake_spooler.hpp"

#include <cstring>

namespace pelmar {

bool FakeSpooler::step(const std::string& name, PrinterHandle handle) {
  calls.push_back(name);
  // open has no handle yet, and enum takes none.
  if (name != "open" && name != "enum") handles.push_back(handle);
  if (auto it = failures.find(name); it != failures.end()) {
    last_error_ = it->second;
    return false;
  }
  last_error_ = error_after_success;
  return true;
}

bool FakeSpooler::open_printer(std::u16string_view name, PrinterHandle& handle) {
  opened_name = name;
  // On failure, the caller's handle is left untouched.
  if (!step("open", nullptr)) return false;
  handle = &token_;
  return true;
}

std::uint32_t FakeSpooler::start_doc(PrinterHandle handle, const SpoolerDocInfo& info) {
  doc_info = info;
  return step("start_doc", handle) ? job_id : 0;
}

bool FakeSpooler::start_page(PrinterHandle handle) { return step("start_page", handle); }

bool FakeSpooler::write(PrinterHandle handle, std::span<const std::byte> bytes, std::uint32_t& written) {
  // written is zeroed first, so a failing write reports nothing written. written_override fakes a
  // short write.
  written = 0;
  if (!step("write", handle)) return false;
  data.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  written = written_override.value_or(static_cast<std::uint32_t>(bytes.size()));
  return true;
}

bool FakeSpooler::end_page(PrinterHandle handle) { return step("end_page", handle); }
bool FakeSpooler::end_doc(PrinterHandle handle) { return step("end_doc", handle); }
bool FakeSpooler::close_printer(PrinterHandle handle) { return step("close", handle); }

bool FakeSpooler::enum_printers(std::uint32_t flags, std::span<std::byte> buffer, std::uint32_t& needed,
                                std::uint32_t& returned) {
  calls.push_back("enum");
  enum_buffer_sizes.push_back(buffer.size());
  // Wrong flags are refused before anything else, the size query included.
  if (flags != kEnumLocalAndConnections) {
    last_error_ = 87;  // invalid parameter
    return false;
  }
  const std::size_t size = printer_info4_size(printers);
  // The size query is answered before the scripted "enum" failure is checked, so that failure only
  // hits the second call.
  if (buffer.empty()) {
    // The size query: fails as the Windows call does, reporting the size.
    needed = needed_override.value_or(static_cast<std::uint32_t>(size));
    last_error_ = 122;
    return false;
  }
  if (auto it = failures.find("enum"); it != failures.end()) {
    last_error_ = it->second;
    return false;
  }
  needed = static_cast<std::uint32_t>(size);
  // If the buffer was sized from a needed_override that is too small, this fails again with 122
  // and the true size.
  if (buffer.size() < size) {
    last_error_ = 122;
    return false;
  }
  pack_printer_info4(buffer, printers);
  returned = returned_override.value_or(static_cast<std::uint32_t>(printers.size()));
  last_error_ = error_after_success;
  return true;
}

std::optional<std::string> FakeSpooler::system_message(std::uint32_t hresult) {
  if (auto it = messages.find(hresult); it != messages.end()) return it->second;
  return std::nullopt;
}

}  // namespace pelmar
