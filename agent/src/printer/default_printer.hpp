#pragma once
// The default printer: the shared setting and its file printer.json.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/printer_device.hpp"
#include "core/guarded.hpp"
#include "core/result.hpp"
#include "json/writer.hpp"
#include "platform/persisted_state.hpp"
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

// printer.json.
struct SavedPrinterCodec {
  using Value = SavedPrinter;
  static constexpr PersistedTexts texts{
      .access_failed = "Erro ao acessar configuração da impressora",
      .nothing_to_save = "Nenhuma impressora configurada",
      .folder_failed = "Erro criando diretório de configuração: ",
      .encode_failed = "Erro serializando impressora: ",
      .write_failed = "Erro salvando impressora padrão: ",
      .remove_failed = "Erro removendo configuração da impressora: ",
      .removed = "Impressora padrão removida.",
  };

  Result<SavedPrinter> decode(std::string_view text) const;
  Result<std::string> encode(const SavedPrinter& printer) const;
  void report_saved(const SavedPrinter& printer) const;
};

struct PrinterSettingsState : PersistedState<SavedPrinterCodec> {
  PrinterSettingsState(std::optional<SavedPrinter> p, std::filesystem::path f, const Platform& platform)
      : PersistedState(std::move(p), std::move(f), *platform.files, SavedPrinterCodec{}) {}
  Guarded<std::optional<SavedPrinter>>& printer = value;
};

// Shared handle: every copy refers to the same setting.
class PrinterSettingsStore : public SharedState<PrinterSettingsState> {
 public:
  using State = PrinterSettingsState;
  using SharedState::SharedState;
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

// The nine keys as one object, in the writer's layout (the file and the page's replies).
void write_saved_printer_object(json::JsonWriter& w, const SavedPrinter& printer);

}  // namespace pelmar
