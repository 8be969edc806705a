#pragma once
// The default printer: the shared setting and its file printer.json.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/printer_device.hpp"
#include "core/guarded.hpp"
#include "core/result.hpp"
#include "json/writer.hpp"
#include "platform/platform.hpp"
#include "printer/listing.hpp"

namespace pelmar {

struct SavedPrinter {
  std::optional<std::string> system_name;
  std::optional<std::string> connection_type;
  std::optional<std::string> print_mode;
  std::optional<std::uint16_t> paper_width_mm;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::optional<std::string> serial_number;
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
  bool operator==(const SavedPrinter&) const = default;
};

// Shared handle: every copy refers to the same setting.
class PrinterSettingsStore {
 public:
  struct State {
    State(std::optional<SavedPrinter> p, std::filesystem::path f, Platform pf)
        : printer(std::move(p)), path(std::move(f)), platform(std::move(pf)) {}
    Guarded<std::optional<SavedPrinter>> printer;
    const std::filesystem::path path;
    const Platform platform;  // its files
  };
  explicit PrinterSettingsStore(std::shared_ptr<State> state) : state_(std::move(state)) {}
  State& state() const { return *state_; }

 private:
  std::shared_ptr<State> state_;
};

PrinterSettingsStore restore_default_printer(const std::filesystem::path& path, const Platform& platform);
Status save_default_printer(const PrinterSettingsStore& store, SavedPrinter printer);
Status remove_default_printer(const PrinterSettingsStore& store);
std::optional<SavedPrinter> default_printer_snapshot(const PrinterSettingsStore& store);

// The installed printers, in the spooler's order (tests pass a scripted list).
using PrinterLister = std::function<Result<std::vector<PrinterDevice>>()>;

// Blocking (lists the installed printers).
std::optional<PrinterDevice> resolve_saved_printer(const SavedPrinter& saved, const PrinterLister& list);

SavedPrinter to_saved_printer(const PrinterDevice& device);

std::string printer_display_name(const SavedPrinter& printer);

// The nine keys as one object, in the writer's layout (the file and the page's replies).
void write_saved_printer_object(json::JsonWriter& w, const SavedPrinter& printer);

}  // namespace pelmar
