// The page's command arguments: the first byte picks the command, the rest
// is its argument text (JSON, or raw bytes when it does not parse).
#include <array>

#include "agent/command_args.hpp"
#include "agent/page_replies.hpp"
#include "api/printer_device.hpp"
#include "fuzz_check.hpp"
#include "printer/default_printer.hpp"
#include "printer/dispatch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelmar;
  static constexpr std::array<const char*, 4> kNames{"login", "register_agent", "set_default_printer", "test_printer"};
  std::string_view input = fuzz::bytes(data, size);
  CommandCall call;
  call.name = kNames[fuzz::take_selector(input) % kNames.size()];
  auto parsed = nlohmann::json::parse(input, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded())
    call.args = RawBody{std::string(input)};
  else
    call.args = std::move(parsed);

  (void)required_text_arg(call, "email");
  (void)required_text_arg(call, "storeId");
  (void)optional_text_arg(call, "deviceName");
  auto printer = printer_arg(call);
  if (!printer) {
    fuzz::check(!printer.error().empty(), "a refused argument says why");
    return 0;
  }
  // A printer that was read goes back to the page and reads the same.
  const std::string listed = write_printer_list(std::span<const PrinterDevice>(&*printer, 1));
  auto list = nlohmann::json::parse(listed, nullptr, false);
  fuzz::check(list.is_array() && list.size() == 1, "a printer list is an array of one");
  auto again = read_printer_device(list[0]);
  fuzz::check(again && *again == *printer, "a printer written for the page reads back the same");
  if (validate_printer_config(*printer)) (void)write_saved_printer_reply(to_saved_printer(*printer));
  return 0;
}
