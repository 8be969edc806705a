/*
 * Keeps the default printer as the printer.json record and matches it back to an installed
 * printer. One spec, kSavedPrinterSpec, drives both parsing (decode) and writing (encode and
 * write_saved_printer_object), so the file and the replies share one layout. SavedPrinterCodec
 * plugs these into PersistedState. restore_default_printer creates the shared
 * PrinterSettingsStore, and the save, remove and snapshot functions then work on it.
 * resolve_saved_printer and to_saved_printer convert between the saved record and a listed
 * PrinterDevice.
 */
#include "printer/default_printer.hpp"

#include <fmt/format.h>

#include "core/console.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "platform/files.hpp"

namespace pelmar {
namespace {

// Every key may be missing (none, or 0 for the two ids); the array form may stop early.
constexpr json::RecordSpec kSavedPrinterSpec{
    "struct SavedPrinter",
    {
        json::field<&SavedPrinter::system_name, json::optional_text>("system_name", json::defaulted),
        json::field<&SavedPrinter::connection_type, json::optional_text>("connection_type", json::defaulted),
        json::field<&SavedPrinter::print_mode, json::optional_text>("print_mode", json::defaulted),
        json::field<&SavedPrinter::paper_width_mm, json::nullable<json::uint<std::uint16_t>>>(
            "paper_width_mm", json::defaulted),
        json::field<&SavedPrinter::vendor_id, json::uint<std::uint16_t>>("vendor_id", json::defaulted),
        json::field<&SavedPrinter::product_id, json::uint<std::uint16_t>>("product_id", json::defaulted),
        json::field<&SavedPrinter::serial_number, json::optional_text>("serial_number", json::defaulted),
        json::field<&SavedPrinter::manufacturer, json::optional_text>("manufacturer", json::defaulted),
        json::field<&SavedPrinter::product, json::optional_text>("product", json::defaulted),
    }};

Result<SavedPrinter> parse_printer_file(std::string_view text) {
  return json::parse_document<SavedPrinter>(text, json::record<kSavedPrinterSpec>);
}

}  // namespace

void write_saved_printer_object(json::JsonWriter& w, const SavedPrinter& printer) {
  json::write_record<kSavedPrinterSpec>(w, printer);
}

namespace {

std::string format_printer_file(const SavedPrinter& printer) {
  std::string out;
  json::JsonWriter w(out, json::JsonWriter::indented);
  write_saved_printer_object(w, printer);
  return out;
}

}  // namespace

Result<SavedPrinter> SavedPrinterCodec::decode(std::string_view text) const { return parse_printer_file(text); }

// The string is wrapped into a success Result, so encoding never reports a failure here.
Result<std::string> SavedPrinterCodec::encode(const SavedPrinter& printer) const {
  return format_printer_file(printer);
}

void SavedPrinterCodec::report_saved(const SavedPrinter& printer) const {
  console_out("Impressora padrão salva.");
  console_out(fmt::format("Nome salvo: {}", printer_display_name(printer)));
  console_out(fmt::format("Conexão salva: {}", printer.connection_type.value_or("desconhecida")));
}

PrinterSettingsStore restore_default_printer(const std::filesystem::path& path, const Platform& platform) {
  // `loaded` is a Result that holds an optional, and both must hold for a printer to be restored.
  // A missing file, a failed read or a failed parse all start with no default, and the store is
  // still created so that a later save can write the file.
  std::optional<SavedPrinter> printer;
  // A bad file is neither reported nor touched.
  if (auto loaded = PrinterSettingsState::load(*platform.files, path, SavedPrinterCodec{}); loaded && *loaded)
    printer = *std::move(*loaded);
  if (!printer) {
    console_out("Nenhuma impressora padrão configurada.");
  } else {
    console_out(fmt::format("Impressora padrão restaurada: {}", printer_display_name(*printer)));
    console_out(fmt::format("Tipo de conexão restaurado: {}", printer->connection_type.value_or("desconhecido")));
  }
  // The path and platform stay in the state, so later saves and removals use the same file.
  return PrinterSettingsStore(std::make_shared<PrinterSettingsState>(std::move(printer), path, platform));
}

Status save_default_printer(const PrinterSettingsStore& store, SavedPrinter printer) {
  return store.state().replace_and_save(std::move(printer));
}

Status remove_default_printer(const PrinterSettingsStore& store) { return store.state().clear_and_remove(); }

std::optional<SavedPrinter> default_printer_snapshot(const PrinterSettingsStore& store) {
  return store.state().snapshot();
}

// A saved cups printer is never resolved here. Otherwise the name from system_or_product_name is
// compared with each listed printer's display name, in the lister's order, and the first match
// wins. A failed listing or no match yields nothing.
std::optional<PrinterDevice> resolve_saved_printer(const SavedPrinter& saved, const PrinterLister& list) {
  if (saved.connection_type == "cups") return std::nullopt;
  const std::optional<std::string>& name = system_or_product_name(saved);
  if (!name) return std::nullopt;
  auto printers = list();
  if (!printers) return std::nullopt;
  for (auto& printer : *printers) {
    if (printer_display_name(printer) != *name) continue;
    // The listed device keeps its own identity but takes the saved print mode (escpos when none
    // was saved) and the saved paper width, which may be empty.
    printer.print_mode = saved.print_mode.value_or("escpos");
    printer.paper_width_mm = saved.paper_width_mm;
    return std::move(printer);
  }
  return std::nullopt;
}

// Copies field for field. print_mode and paper_width_mm carry over as they are, even when empty.
SavedPrinter to_saved_printer(const PrinterDevice& device) {
  return SavedPrinter{
      .system_name = device.system_name,
      .connection_type = device.connection_type,
      .print_mode = device.print_mode,
      .paper_width_mm = device.paper_width_mm,
      .vendor_id = device.vendor_id,
      .product_id = device.product_id,
      .serial_number = device.serial_number,
      .manufacturer = device.manufacturer,
      .product = device.product,
  };
}

}  // namespace pelmar
