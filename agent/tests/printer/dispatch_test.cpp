/*
 * Tests for sending a receipt to a printer. They cover the order of the configuration checks, and
 * how print_document picks the GDI driver path or the raw spooler path from the connection and
 * mode. They also check that the size limit applies to the plain-text copy. The fakes record each
 * call, so the tests can assert the exact order of open, start_doc, start_page, write, end_page,
 * end_doc and close. They also check what each failing step cleans up, the console lines written
 * before it, and the wording that SystemNames gives for Windows or CUPS.
 */
#include "printer/dispatch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/console.hpp"
#include "core/unicode.hpp"
#include "printer/support/driver_fake_gdi.hpp"
#include "printer/support/fake_spooler.hpp"

namespace pelmar {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// A "usb" connection sends the job down the raw spooler path when no mode is set.
PrinterDevice raw_printer(std::string name = "Caixa") {
  PrinterDevice p;
  p.system_name = std::move(name);
  p.connection_type = "usb";
  return p;
}

// The banner is the prefix plus 37 '=' signs; it appears three times in a successful raw print.
const std::string kBanner = "[Pelmar] " + std::string(37, '=');

// An error of nullopt means the configuration must be accepted.
struct ValidateCase {
  const char* name;
  std::optional<std::string> connection;
  std::optional<std::string> mode;
  std::optional<std::uint16_t> width;
  std::optional<std::string> error;
};

class ValidatePrinterTest : public testing::TestWithParam<ValidateCase> {};

// The rules run in order (width, then mode, then usb with driver), and the message of the first
// failing rule is returned.
TEST_P(ValidatePrinterTest, FirstFailingRuleDecides) {
  const auto& c = GetParam();
  PrinterDevice p;
  p.connection_type = c.connection;
  p.print_mode = c.mode;
  p.paper_width_mm = c.width;
  const auto result = validate_printer_config(p);
  if (c.error) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), *c.error);
  } else {
    EXPECT_TRUE(result) << result.error();
  }
}

const std::string kWidth = "Escolha papel de 58 ou 80 mm.";
const std::string kMode = "Modo de impressão inválido.";
const std::string kUsbDriver = "Para usar o driver, selecione a impressora instalada no sistema.";

// Only 58 and 80 pass as widths. Modes are compared case-sensitively, so "ESCPOS", "Driver" and ""
// are rejected. The usb rule also compares case-sensitively, so "USB" with driver passes. Any
// other connection type is not checked.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidatePrinterTest,
    testing::Values(ValidateCase{"AllAbsent", {}, {}, {}, {}},
                    ValidateCase{"Width58", {}, {}, 58, {}},
                    ValidateCase{"Width80", {}, {}, 80, {}},
                    ValidateCase{"Width0", {}, {}, 0, kWidth},
                    ValidateCase{"Width100", {}, {}, 100, kWidth},
                    ValidateCase{"WidthBeforeMode", "usb", "bogus", 57, kWidth},
                    ValidateCase{"ModeUpperCase", {}, "ESCPOS", 80, kMode},
                    ValidateCase{"ModeEmpty", {}, "", {}, kMode},
                    ValidateCase{"ModeBeforeUsbRule", "usb", "Driver", {}, kMode},
                    ValidateCase{"UsbWithDriver", "usb", "driver", 58, kUsbDriver},
                    ValidateCase{"UsbUpperCaseWithDriver", "USB", "driver", {}, {}},
                    ValidateCase{"UsbWithoutMode", "usb", {}, {}, {}},
                    ValidateCase{"AnyConnectionType", "bluetooth", "escpos", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

class DispatchTest : public testing::Test {
 protected:
  // Each test gets fresh fakes and a fresh console capture from the fixture.
  FakeSpooler spooler;
  fakes::FakeGdi gdi;
  ConsoleCapture console;
};

// The bytes are always the 7 bytes of "ESC/POS", whatever the text size; only the plain copy in
// text grows, so the limit tests can size the two separately.
ReceiptDocument document_with_text_size(std::size_t text_bytes) {
  ReceiptDocument doc = new_receipt_document(80);
  doc.bytes = "ESC/POS";
  doc.text.assign(text_bytes, 'x');
  return doc;
}

// A windows_spooler printer with no mode prints through GDI on its system_name with one StartDocW,
// and the raw spooler is never called.
TEST_F(DispatchTest, SpoolerPrinterWithoutModeGoesThroughTheDriver) {
  PrinterDevice p;
  p.system_name = "Balcão";
  p.connection_type = "windows_spooler";
  const auto doc = document_with_text_size(10);
  EXPECT_TRUE(print_document(p, doc, spooler, gdi, kWindowsNames));
  EXPECT_TRUE(gdi.dc_created);
  EXPECT_EQ(gdi.device, "Balcão");
  EXPECT_EQ(gdi.count("StartDocW"), 1);
  EXPECT_THAT(spooler.calls, IsEmpty());

  fakes::FakeGdi refusing;
  // CreateDCW is set to fail in the refusing GDI fake, and the driver error is returned without
  // falling back to the raw spooler.
  refusing.fail_on["CreateDCW"] = {1};
  p.print_mode = "driver";
  EXPECT_EQ(print_document(p, doc, spooler, refusing, kWindowsNames).error(),
            "Não foi possível abrir o driver da impressora.");
  EXPECT_THAT(spooler.calls, IsEmpty());
}

// A usb printer with no mode and a spooler printer in escpos mode both send doc.bytes unchanged.
// The name opened is system_name converted to UTF-16, and GDI is never touched.
TEST_F(DispatchTest, UsbOrEscposPrintsRaw) {
  PrinterDevice usb = raw_printer();
  PrinterDevice escpos;
  escpos.system_name = "Cozinha";
  escpos.connection_type = "windows_spooler";
  escpos.print_mode = "escpos";
  // Each printer gets its own FakeSpooler so data and opened_name belong to that print only.
  for (const auto& p : {usb, escpos}) {
    FakeSpooler s;
    EXPECT_TRUE(print_document(p, document_with_text_size(10), s, gdi, kWindowsNames));
    EXPECT_EQ(s.data, "ESC/POS");
    EXPECT_EQ(s.opened_name, utf8_to_utf16(*p.system_name));
  }
  EXPECT_FALSE(gdi.dc_created);
}

// A usb printer with driver mode fails validation before any output: no spooler calls, no DC and
// no console lines.
TEST_F(DispatchTest, RefusedPrinterPrintsNothing) {
  PrinterDevice p = raw_printer();
  p.print_mode = "driver";
  EXPECT_EQ(print_document(p, document_with_text_size(10), spooler, gdi, kWindowsNames).error(), kUsbDriver);
  EXPECT_THAT(spooler.calls, IsEmpty());
  EXPECT_FALSE(gdi.dc_created);
  EXPECT_THAT(console.texts(), IsEmpty());
}

// 2,000,000 bytes of plain text is still allowed; one byte more is rejected before the spooler is
// called.
TEST_F(DispatchTest, SizeLimitIsOnThePlainCopy) {
  EXPECT_TRUE(print_document(raw_printer(), document_with_text_size(2'000'000), spooler, gdi, kWindowsNames));
  EXPECT_EQ(spooler.data, "ESC/POS");

  FakeSpooler untouched;
  EXPECT_EQ(print_document(raw_printer(), document_with_text_size(2'000'001), untouched, gdi, kWindowsNames).error(),
            "O cupom excede o tamanho permitido.");
  EXPECT_THAT(untouched.calls, IsEmpty());

  // Large ESC/POS bytes with a small plain copy pass.
  ReceiptDocument big = document_with_text_size(5);
  // The 3,000,000 bytes of ESC/POS pass and are all written, because the limit checks only the
  // plain copy.
  big.bytes.assign(3'000'000, 'b');
  FakeSpooler s;
  EXPECT_TRUE(print_document(raw_printer(), big, s, gdi, kWindowsNames));
  EXPECT_EQ(s.data.size(), 3'000'000u);
}

TEST_F(DispatchTest, RawPrintWritesItsConsoleLinesAndCallsInOrder) {
  // 17 is the job id the fake returns; it must appear in both the "Job criado" and the "Job ID"
  // lines.
  spooler.job_id = 17;
  // "\x1B@hi\n" is 5 bytes: ESC, '@', 'h', 'i' and a newline, hence "Bytes: 5".
  ASSERT_TRUE(print_raw_spooler(raw_printer("Caixa 1"), "\x1B@hi\n", spooler, kWindowsNames));
  EXPECT_THAT(console.texts(),
              ElementsAre("[Pelmar] Sistema operacional: Windows", "[Pelmar] Método: Windows Print Spooler",
                          "[Pelmar] Impressora selecionada: Caixa 1", kBanner, "[Pelmar] Impressão via Windows Spooler",
                          "[Pelmar] Impressora: Caixa 1", "[Pelmar] Bytes: 5", kBanner,
                          "[Pelmar] Impressora aberta com sucesso.", "[Pelmar] Job criado: 17",
                          "[Pelmar] Página iniciada.", "[Pelmar] Enviando 5 bytes RAW...", "[Pelmar] 5 bytes enviados.",
                          "[Pelmar] Impressão enviada com sucesso.", "[Pelmar] Job ID: 17", kBanner));
  // Every line of a successful raw print goes to stdout.
  for (const auto& line : console.lines()) EXPECT_EQ(line.stream, Stream::out);
  EXPECT_THAT(spooler.calls, ElementsAre("open", "start_doc", "start_page", "write", "end_page", "end_doc", "close"));
  EXPECT_EQ(spooler.opened_name, u"Caixa 1");
  ASSERT_TRUE(spooler.doc_info);
  EXPECT_EQ(spooler.doc_info->name, u"Pelmar - Pedido");
  EXPECT_EQ(spooler.doc_info->datatype, u"RAW");
  EXPECT_FALSE(spooler.doc_info->output_file);
  EXPECT_EQ(spooler.data, "\x1B@hi\n");
  // Every spooler call after open uses the same handle.
  for (auto h : spooler.handles) EXPECT_EQ(h, spooler.handles.front());
}

// The console count covers only the lines written before the failing step.
struct StepCase {
  const char* failing;
  std::uint32_t error;
  std::string text;
  std::vector<std::string> calls;
  std::size_t console_lines;  // written before the failure
};

class RawStepFailureTest : public testing::TestWithParam<StepCase> {};

// The failing step's code is printed in decimal in the error. Cleanup depends on how far the job
// got. A failed start_doc is followed only by close. A failed start_page ends the document without
// end_page. A failed write still runs end_page, end_doc and close.
TEST_P(RawStepFailureTest, NamesTheStepAndItsErrorThenCleansUp) {
  const auto& c = GetParam();
  FakeSpooler spooler;
  spooler.failures[c.failing] = c.error;
  ConsoleCapture console;
  const auto result = print_raw_spooler(raw_printer(), "data", spooler, kWindowsNames);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), c.text);
  EXPECT_EQ(spooler.calls, c.calls);
  EXPECT_EQ(console.texts().size(), c.console_lines);
}

// 9 lines cover the eight opening lines plus "Impressora aberta". Each later step adds its own
// line: 10 after "Job criado", 12 after "Página iniciada" and "Enviando". Both end failures come
// at 13, after "bytes enviados". 4294967295 checks that the code is printed unsigned.
INSTANTIATE_TEST_SUITE_P(
    Steps, RawStepFailureTest,
    testing::Values(
        StepCase{"start_doc", 1804, "Não foi possível iniciar o documento de impressão. Código do Windows: 1804",
                 {"open", "start_doc", "close"}, 9},
        StepCase{"start_page", 5, "Não foi possível iniciar a página. Código do Windows: 5",
                 {"open", "start_doc", "start_page", "end_doc", "close"}, 10},
        StepCase{"write", 1, "Erro ao enviar dados para a impressora. Código do Windows: 1",
                 {"open", "start_doc", "start_page", "write", "end_page", "end_doc", "close"}, 12},
        StepCase{"end_page", 4294967295u, "Erro ao finalizar página. Código do Windows: 4294967295",
                 {"open", "start_doc", "start_page", "write", "end_page", "end_doc", "close"}, 13},
        StepCase{"end_doc", 1288, "Erro ao finalizar documento. Código do Windows: 1288",
                 {"open", "start_doc", "start_page", "write", "end_page", "end_doc", "close"}, 13}),
    [](const auto& info) { return std::string(info.param.failing); });

// Each system's words in the lines before the job, in a failed step's code and
// in a missing name; the rest of the texts is the same everywhere.
struct SystemCase {
  // This is the label used for the generated test name.
  const char* system;
  SystemNames names;
  std::vector<std::string> first_lines;
  std::string write_failure;
  std::string end_doc_failure;
  std::string nameless_failure;
};

class RawPrintSystemNamesTest : public testing::TestWithParam<SystemCase> {};

// The first five console lines, the error code's owner and the missing-name text change with
// SystemNames; the Windows and Linux cases differ only there.
TEST_P(RawPrintSystemNamesTest, NameTheSystemItsSpoolerAndWhoseCodeFailed) {
  const auto& c = GetParam();
  FakeSpooler spooler;
  ConsoleCapture console;
  ASSERT_TRUE(print_raw_spooler(raw_printer("Caixa 1"), "data", spooler, c.names));
  const auto lines = console.texts();
  ASSERT_GT(lines.size(), 5u);
  EXPECT_EQ(std::vector(lines.begin(), lines.begin() + 5), c.first_lines);

  FakeSpooler failing_write;
  failing_write.failures["write"] = 1286;
  EXPECT_EQ(print_raw_spooler(raw_printer(), "data", failing_write, c.names).error(), c.write_failure);
  FakeSpooler failing_end;
  failing_end.failures["end_doc"] = 1288;
  EXPECT_EQ(print_raw_spooler(raw_printer(), "data", failing_end, c.names).error(), c.end_doc_failure);
  PrinterDevice nameless;
  nameless.connection_type = "usb";
  // The nameless print reuses the first spooler, which is fine because the name check fails before
  // any spooler call.
  EXPECT_EQ(print_raw_spooler(nameless, "data", spooler, c.names).error(), c.nameless_failure);
}

INSTANTIATE_TEST_SUITE_P(
    Systems, RawPrintSystemNamesTest,
    testing::Values(
        SystemCase{"Windows", kWindowsNames,
                   {"[Pelmar] Sistema operacional: Windows", "[Pelmar] Método: Windows Print Spooler",
                    "[Pelmar] Impressora selecionada: Caixa 1", kBanner, "[Pelmar] Impressão via Windows Spooler"},
                   "Erro ao enviar dados para a impressora. Código do Windows: 1286",
                   "Erro ao finalizar documento. Código do Windows: 1288",
                   "Nome da impressora do Windows não encontrado."},
        SystemCase{"Linux", kLinuxNames,
                   {"[Pelmar] Sistema operacional: Linux", "[Pelmar] Método: CUPS",
                    "[Pelmar] Impressora selecionada: Caixa 1", kBanner, "[Pelmar] Impressão via CUPS"},
                   "Erro ao enviar dados para a impressora. Código do CUPS: 1286",
                   "Erro ao finalizar documento. Código do CUPS: 1288",
                   "Nome da impressora do CUPS não encontrado."}),
    [](const auto& info) { return std::string(info.param.system); });

// The close failure takes precedence over the short write of 2 of 4 bytes. The message for code 6
// is looked up under the HRESULT 0x80070006, and its trailing CR LF is trimmed. The hex value
// follows it in parentheses.
TEST_F(DispatchTest, CloseFailureEndsWithTheSystemErrorTextAndSkipsTheCountCheck) {
  spooler.failures["close"] = 6;
  spooler.messages[0x80070006] = "The handle is invalid.\r\n";
  spooler.written_override = 2;
  EXPECT_EQ(print_raw_spooler(raw_printer(), "data", spooler, kWindowsNames).error(),
            "Erro ao fechar impressora: The handle is invalid. (0x80070006)");
  EXPECT_EQ(close_printer_error("x"), "Erro ao fechar impressora: x");
}

// The short write of 3 of 6 is reported only after end_page, end_doc and close; the console shows
// the count actually written.
TEST_F(DispatchTest, ShortWriteIsReportedAfterTheJobIsEnded) {
  spooler.written_override = 3;
  EXPECT_EQ(print_raw_spooler(raw_printer(), "abcdef", spooler, kWindowsNames).error(),
            "Impressão incompleta: 3 de 6 bytes enviados.");
  EXPECT_THAT(spooler.calls, ElementsAre("open", "start_doc", "start_page", "write", "end_page", "end_doc", "close"));
  EXPECT_EQ(console.texts().back(), "[Pelmar] 3 bytes enviados.");
}

// 1801 is 0x709, so the message is looked up under 0x80070709. The trailing blanks and CR LF are
// trimmed. Only open was called, so there is no handle to close.
TEST_F(DispatchTest, OpenFailureGivesTheSystemErrorText) {
  spooler.failures["open"] = 1801;
  spooler.messages[0x80070709] = "The printer name is invalid.  \r\n";
  EXPECT_EQ(print_raw_spooler(raw_printer("Caixa"), "data", spooler, kWindowsNames).error(),
            "Não foi possível abrir a impressora 'Caixa': The printer name is invalid. (0x80070709)");
  EXPECT_THAT(spooler.calls, ElementsAre("open"));  // nothing to close
  // 8 lines means everything up to the second banner; the "Impressora aberta" line is not reached.
  EXPECT_EQ(console.texts().size(), 8u);

  // With no message registered for the code, the error ends with the hex value alone.
  FakeSpooler silent;
  silent.failures["open"] = 1801;
  EXPECT_EQ(print_raw_spooler(raw_printer("Caixa"), "data", silent, kWindowsNames).error(),
            "Não foi possível abrir a impressora 'Caixa': 0x80070709");
}

// A missing name fails before any console line. A name that is only blanks fails after the three
// opening lines, which show the name untrimmed. An em space or tab counts as blank. Empty data
// also fails after those three lines, and the spooler is never called.
TEST_F(DispatchTest, NameChecksComeBeforeTheSpooler) {
  PrinterDevice nameless;
  nameless.connection_type = "usb";
  EXPECT_EQ(print_raw_spooler(nameless, "data", spooler, kWindowsNames).error(),
            "Nome da impressora do Windows não encontrado.");
  EXPECT_THAT(console.texts(), IsEmpty());

  EXPECT_EQ(print_raw_spooler(raw_printer("   "), "data", spooler, kWindowsNames).error(),
            "Nome da impressora está vazio.");
  EXPECT_THAT(console.texts(), ElementsAre("[Pelmar] Sistema operacional: Windows",
                                           "[Pelmar] Método: Windows Print Spooler",
                                           "[Pelmar] Impressora selecionada:    "));
  console.clear();
  EXPECT_EQ(print_raw_spooler(raw_printer("\xE2\x80\x83\t"), "data", spooler, kWindowsNames).error(),
            "Nome da impressora está vazio.");
  console.clear();
  EXPECT_EQ(print_raw_spooler(raw_printer("Caixa"), "", spooler, kWindowsNames).error(),
            "Nenhum dado foi enviado para impressão.");
  EXPECT_EQ(console.texts().size(), 3u);
  EXPECT_THAT(spooler.calls, IsEmpty());
}

// product is used when system_name is absent, and neither name is trimmed. An empty system_name
// still counts as the name, so it fails instead of falling back to product.
TEST_F(DispatchTest, NameIsSystemNameElseProductAndIsNotTrimmed) {
  PrinterDevice p;
  p.product = "Produto ";
  ASSERT_TRUE(print_raw_spooler(p, "x", spooler, kWindowsNames));
  EXPECT_EQ(spooler.opened_name, u"Produto ");

  FakeSpooler s2;
  p.system_name = "Sistema\tA";
  ASSERT_TRUE(print_raw_spooler(p, "x", s2, kWindowsNames));
  EXPECT_EQ(s2.opened_name, u"Sistema\tA");

  FakeSpooler s3;
  p.system_name = "";
  EXPECT_EQ(print_raw_spooler(p, "x", s3, kWindowsNames).error(), "Nome da impressora está vazio.");
}

}  // namespace
}  // namespace pelmar
