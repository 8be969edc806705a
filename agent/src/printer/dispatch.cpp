/*
 * Sends a receipt to a printer. print_document validates the printer settings and the text size,
 * then takes the raw spooler path for USB printers or escpos mode and the driver path otherwise.
 * print_raw_spooler checks the name and data, then walks the spooler through open, start doc,
 * start page, write, end page, end doc and close, logging each step to the console. RawJob tracks
 * how far that sequence got, so an early return ends exactly what was started. Failure texts carry
 * the spooler's last error code, read before any cleanup call can change it.
 */
#include "printer/dispatch.hpp"

#include <span>
#include <utility>

#include <fmt/format.h>

#include "core/console.hpp"
#include "core/unicode.hpp"
#include "platform/system_error.hpp"
#include "platform/unicode.hpp"
#include "printer/driver_printing.hpp"

namespace pelmar {
namespace {

const std::string kBanner(37, '=');

// For example, code 5 gives "<step>. Código do <spooler word>: 5".
std::string step_error(std::string_view step, const SystemNames& names, std::uint32_t code) {
  return fmt::format("{}. Código do {}: {}", step, names.spooler, code);
}

// One raw spooler job: whatever was started and not ended is ended, in
// reverse order, when the job goes out of scope. These calls' own results
// are ignored: the step that failed is the one reported.
class RawJob {
 public:
  explicit RawJob(SpoolerApi& spooler) : spooler_(spooler) {}
  // The flags are public so that print_raw_spooler can set each one after its step succeeds and
  // clear it just before ending that step itself. Clearing first keeps a failed end from being run
  // again here.
  ~RawJob() {
    if (handle_ == nullptr) return;
    if (page_started) spooler_.end_page(handle_);
    if (doc_started) spooler_.end_doc(handle_);
    spooler_.close_printer(handle_);
  }
  RawJob(const RawJob&) = delete;
  RawJob& operator=(const RawJob&) = delete;

  // On failure handle_ stays null, so the destructor does nothing.
  bool open(std::u16string_view name) {
    PrinterHandle opened = nullptr;
    if (!spooler_.open_printer(name, opened)) return false;
    handle_ = opened;
    return true;
  }
  PrinterHandle handle() const { return handle_; }
  // Closes now, and so not again at the end.
  bool close() { return spooler_.close_printer(std::exchange(handle_, nullptr)); }

  bool doc_started = false;
  bool page_started = false;

 private:
  SpoolerApi& spooler_;
  PrinterHandle handle_ = nullptr;
};

}  // namespace

// A missing paper width or print mode passes. Otherwise only 58 or 80 mm and the modes driver and
// escpos are accepted, and a usb connection may not use driver mode.
Status validate_printer_config(const PrinterDevice& printer) {
  if (printer.paper_width_mm && *printer.paper_width_mm != 80 && *printer.paper_width_mm != 58)
    return fail("Escolha papel de 58 ou 80 mm.");
  if (printer.print_mode && *printer.print_mode != "driver" && *printer.print_mode != "escpos")
    return fail("Modo de impressão inválido.");
  if (printer.connection_type == "usb" && printer.print_mode == "driver")
    return fail("Para usar o driver, selecione a impressora instalada no sistema.");
  return {};
}

Status print_document(const PrinterDevice& printer, const ReceiptDocument& doc, SpoolerApi& spooler,
                      GdiApi& gdi, const SystemNames& names) {
  if (auto valid = validate_printer_config(printer); !valid) return valid;
  // The limit is measured on the plain-text copy, doc.text, while the raw path sends doc.bytes.
  if (doc.text.size() > kMaxReceiptTextBytes) return fail("O cupom excede o tamanho permitido.");
  // USB always goes raw, even with no print mode. Any other connection goes raw only in escpos
  // mode, so a missing mode goes to the driver.
  if (printer.connection_type == "usb" || printer.print_mode == "escpos")
    return print_raw_spooler(printer, doc.bytes, spooler, names);
  return print_via_driver(printer, doc, gdi);
}

std::string end_doc_error(SpoolerApi& spooler, const SystemNames& names) {
  return step_error("Erro ao finalizar documento", names, spooler.last_error());
}

std::string close_printer_error(const std::string& system_error) {
  return fmt::format("Erro ao fechar impressora: {}", system_error);
}

Status print_raw_spooler(const PrinterDevice& printer, std::string_view bytes, SpoolerApi& spooler,
                         const SystemNames& names) {
  // The name is logged before the blank check, so a name made only of white space still appears in
  // the console before the job fails.
  const auto name = system_printer_name(printer);
  if (!name) return fail(fmt::format("Nome da impressora do {} não encontrado.", names.spooler));

  console_out(fmt::format("Sistema operacional: {}", names.operating_system));
  console_out(fmt::format("Método: {}", names.print_method));
  console_out(fmt::format("Impressora selecionada: {}", *name));

  if (trim_unicode_white_space(*name).empty()) return fail("Nome da impressora está vazio.");
  if (bytes.empty()) return fail("Nenhum dado foi enviado para impressão.");

  console_out(kBanner);
  console_out(fmt::format("Impressão via {}", names.raw_job));
  console_out(fmt::format("Impressora: {}", *name));
  console_out(fmt::format("Bytes: {}", bytes.size()));
  console_out(kBanner);

  RawJob job(spooler);
  // The spooler takes the name as UTF-16. The error text is read right after the failed open,
  // before anything else touches the last error.
  if (!job.open(utf8_to_utf16(*name)))
    return fail(fmt::format("Não foi possível abrir a impressora '{}': {}", *name, system_error_text(spooler)));
  console_out("Impressora aberta com sucesso.");

  // Each failure text is made before `job` ends what was started.
  const SpoolerDocInfo info{u"Pelmar - Pedido", std::nullopt, u"RAW"};
  // A job id of 0 means the document could not be started.
  const std::uint32_t job_id = spooler.start_doc(job.handle(), info);
  if (job_id == 0)
    return fail(step_error("Não foi possível iniciar o documento de impressão", names, spooler.last_error()));
  // Set only after success, so the destructor ends the document only if it was started.
  job.doc_started = true;
  console_out(fmt::format("Job criado: {}", job_id));

  if (!spooler.start_page(job.handle()))
    return fail(step_error("Não foi possível iniciar a página", names, spooler.last_error()));
  job.page_started = true;
  console_out("Página iniciada.");
  console_out(fmt::format("Enviando {} bytes RAW...", bytes.size()));

  // The length goes to the spooler as a 32-bit count, as the Windows call takes it.
  const auto length = static_cast<std::uint32_t>(bytes.size());
  std::uint32_t written = 0;
  const auto data = std::as_bytes(std::span(bytes.data(), length));
  if (!spooler.write(job.handle(), data, written))
    return fail(step_error("Erro ao enviar dados para a impressora", names, spooler.last_error()));
  console_out(fmt::format("{} bytes enviados.", written));

  // Cleared before end_page so that a failed end_page is not repeated by the destructor.
  // doc_started below works the same way.
  job.page_started = false;
  if (!spooler.end_page(job.handle()))
    return fail(step_error("Erro ao finalizar página", names, spooler.last_error()));
  job.doc_started = false;
  if (!spooler.end_doc(job.handle())) return fail(end_doc_error(spooler, names));
  // close() nulls the handle before closing, so the destructor does not close again even when this
  // close fails.
  if (!job.close()) return fail(close_printer_error(system_error_text(spooler)));

  // A short write is reported only after the job has been ended and closed. For example, 300 of
  // 512 bytes gives "Impressão incompleta: 300 de 512 bytes enviados."
  if (written != length) return fail(fmt::format("Impressão incompleta: {} de {} bytes enviados.", written, length));

  console_out("Impressão enviada com sucesso.");
  console_out(fmt::format("Job ID: {}", job_id));
  console_out(kBanner);
  return {};
}

}  // namespace pelmar
