#include "printer/default_printer.hpp"

#include <fmt/format.h>

#include <mutex>

#include "core/console.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "platform/files.hpp"

namespace pelmar {
namespace {

// Orders the file work of saves and removals (never the setting's lock): a
// save copies the setting and writes it as one step, so the file always ends
// up holding what memory holds once the last change is done.
std::mutex g_file_order;

// Every key may be missing (none, or 0 for the two ids); the array form may stop early.
constexpr json::RecordSpec<SavedPrinter, 9> kSavedPrinterSpec{
    "struct SavedPrinter",
    "struct SavedPrinter",  // never used: every value has a default
    {{
        json::field<&SavedPrinter::system_name, json::optional_text>("system_name", json::defaulted),
        json::field<&SavedPrinter::connection_type, json::optional_text>("connection_type", json::defaulted),
        json::field<&SavedPrinter::print_mode, json::optional_text>("print_mode", json::defaulted),
        json::field<&SavedPrinter::paper_width_mm, json::nullable<json::uint<std::uint16_t>>>("paper_width_mm",
                                                                                                  json::defaulted),
        json::field<&SavedPrinter::vendor_id, json::uint<std::uint16_t>>("vendor_id", json::defaulted),
        json::field<&SavedPrinter::product_id, json::uint<std::uint16_t>>("product_id", json::defaulted),
        json::field<&SavedPrinter::serial_number, json::optional_text>("serial_number", json::defaulted),
        json::field<&SavedPrinter::manufacturer, json::optional_text>("manufacturer", json::defaulted),
        json::field<&SavedPrinter::product, json::optional_text>("product", json::defaulted),
    }}};

Result<SavedPrinter> parse_printer_file(std::string_view text) {
  return json::parse_document<SavedPrinter>(text, json::record<kSavedPrinterSpec>);
}

}  // namespace

void write_saved_printer_object(json::JsonWriter& w, const SavedPrinter& printer) {
  w.begin_object();
  w.member("system_name", printer.system_name);
  w.member("connection_type", printer.connection_type);
  w.member("print_mode", printer.print_mode);
  w.member("paper_width_mm", printer.paper_width_mm);
  w.member("vendor_id", printer.vendor_id);
  w.member("product_id", printer.product_id);
  w.member("serial_number", printer.serial_number);
  w.member("manufacturer", printer.manufacturer);
  w.member("product", printer.product);
  w.end_object();
}

namespace {

std::string format_printer_file(const SavedPrinter& printer) {
  std::string out;
  json::JsonWriter w(out, json::JsonWriter::indented);
  write_saved_printer_object(w, printer);
  return out;
}

std::optional<SavedPrinter> load_printer(const std::filesystem::path& path, FileSystem& files) {
  auto text = read_utf8_file(files, path);  // none when missing, unreadable or not UTF-8
  if (!text) return std::nullopt;
  auto printer = parse_printer_file(*text);
  if (!printer) return std::nullopt;  // a bad file is neither reported nor touched
  return *std::move(printer);
}

}  // namespace

std::string printer_display_name(const SavedPrinter& printer) {
  if (printer.system_name) return *printer.system_name;
  if (printer.product) return *printer.product;
  return "Impressora";
}

PrinterSettingsStore restore_default_printer(const std::filesystem::path& path, const Platform& platform) {
  auto printer = load_printer(path, *platform.files);
  if (!printer) {
    console_out("Nenhuma impressora padrão configurada.");
  } else {
    console_out(fmt::format("Impressora padrão restaurada: {}", printer_display_name(*printer)));
    console_out(fmt::format("Tipo de conexão restaurado: {}", printer->connection_type.value_or("desconhecido")));
  }
  return PrinterSettingsStore(std::make_shared<PrinterSettingsStore::State>(std::move(printer), path, platform));
}

Status save_default_printer(const PrinterSettingsStore& store, SavedPrinter printer) {
  auto replaced =
      store.state().printer.with([&](std::optional<SavedPrinter>& current) { current = std::move(printer); });
  if (!replaced) return fail("Erro ao acessar configuração da impressora");
  std::optional<SavedPrinter> copy;
  {
    std::lock_guard order(g_file_order);
    copy = default_printer_snapshot(store);
    if (!copy) return fail("Nenhuma impressora configurada");
    const auto& path = store.state().path;
    FileSystem& files = *store.state().platform.files;
    auto dir = files.create_parent_dirs(path);
    if (!dir) return fail(fmt::format("Erro criando diretório de configuração: {}", dir.error()));
    auto written = files.write_file_replacing(path, format_printer_file(*copy));
    if (!written) return fail(fmt::format("Erro salvando impressora padrão: {}", written.error()));
  }
  console_out("Impressora padrão salva.");
  console_out(fmt::format("Nome salvo: {}", printer_display_name(*copy)));
  console_out(fmt::format("Conexão salva: {}", copy->connection_type.value_or("desconhecida")));
  return {};
}

Status remove_default_printer(const PrinterSettingsStore& store) {
  auto cleared = store.state().printer.with([](std::optional<SavedPrinter>& current) { current.reset(); });
  if (!cleared) return fail("Erro ao acessar configuração da impressora");
  {
    std::lock_guard order(g_file_order);
    auto removed = store.state().platform.files->remove_file_if_present(store.state().path);
    if (!removed) return fail(fmt::format("Erro removendo configuração da impressora: {}", removed.error()));
  }
  console_out("Impressora padrão removida.");
  return {};
}

std::optional<SavedPrinter> default_printer_snapshot(const PrinterSettingsStore& store) {
  auto copy = store.state().printer.with([](std::optional<SavedPrinter>& current) { return current; });
  if (!copy) return std::nullopt;
  return *std::move(copy);
}

std::optional<PrinterDevice> resolve_saved_printer(const SavedPrinter& saved, const PrinterLister& list) {
  if (saved.connection_type == "cups") return std::nullopt;
  const std::optional<std::string>& name = saved.system_name ? saved.system_name : saved.product;
  if (!name) return std::nullopt;
  auto printers = list();
  if (!printers) return std::nullopt;
  for (auto& printer : *printers) {
    if (printer_display_name(printer) != *name) continue;
    printer.print_mode = saved.print_mode.value_or("escpos");
    printer.paper_width_mm = saved.paper_width_mm;
    return std::move(printer);
  }
  return std::nullopt;
}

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
