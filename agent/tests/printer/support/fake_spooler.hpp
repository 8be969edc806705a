#pragma once
// A scripted spooler: records every call in order and fails the calls it is
// told to, with the last error it is told to leave.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/spooler.hpp"

namespace pelmar {

class FakeSpooler : public SpoolerApi {
 public:
  // Calls are named open, start_doc, start_page, write, end_page, end_doc, close, enum.
  std::vector<std::string> calls;
  std::map<std::string, std::uint32_t> failures;  // call -> last error it leaves
  // Every call that succeeds leaves this last error, so a code read after a
  // clean-up call shows up.
  std::uint32_t error_after_success = 9999;

  std::uint32_t job_id = 42;
  std::optional<std::uint32_t> written_override;  // short write
  std::map<std::uint32_t, std::string> messages;  // hresult -> system message

  std::u16string opened_name;
  std::optional<SpoolerDocInfo> doc_info;
  std::string data;
  std::vector<PrinterHandle> handles;  // the handle each call after open received

  // Enumeration: the entries of the second call; the first reports their size.
  std::vector<std::optional<std::u16string>> printers;
  std::optional<std::uint32_t> needed_override;    // what the size query reports
  std::optional<std::uint32_t> returned_override;  // count reported by the second call
  std::vector<std::size_t> enum_buffer_sizes;

  bool open_printer(std::u16string_view name, PrinterHandle& handle) override;
  std::uint32_t start_doc(PrinterHandle handle, const SpoolerDocInfo& info) override;
  bool start_page(PrinterHandle handle) override;
  bool write(PrinterHandle handle, std::span<const std::byte> bytes, std::uint32_t& written) override;
  bool end_page(PrinterHandle handle) override;
  bool end_doc(PrinterHandle handle) override;
  bool close_printer(PrinterHandle handle) override;
  bool enum_printers(std::uint32_t flags, std::span<std::byte> buffer, std::uint32_t& needed,
                     std::uint32_t& returned) override;
  std::uint32_t last_error() override { return last_error_; }
  std::optional<std::string> system_message(std::uint32_t hresult) override;

 private:
  bool step(const std::string& name, PrinterHandle handle);
  std::uint32_t last_error_ = 0;
  int token_ = 0;
};

}  // namespace pelmar
