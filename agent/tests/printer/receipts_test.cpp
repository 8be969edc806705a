/*
 * Tests receipt building and test printing. build_order_receipt turns a PrintJobResponse into a
 * ReceiptDocument holding styled plain lines, a text copy and a printer byte stream, with columns
 * set by paper width (48 at 80 mm, 32 at 58 mm). The order tests compare the plain lines against
 * exact layouts and check the rules for money, fees, payment labels, wrapping and text cleaning.
 * print_test_receipt is then run against a FakeSpooler for raw printers and a FakeGdi for driver
 * printers. Those tests check the bytes written, the returned messages, and that a refused width
 * never reaches the spooler.
 */
#include "printer/receipts.hpp"

#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/console.hpp"
#include "printer/support/driver_fake_gdi.hpp"
#include "printer/support/fake_spooler.hpp"

namespace pelmar {
namespace {

using testing::ElementsAreArray;

// Only code, establishment name, subtotal and total are set, and every other field keeps its
// default. That is enough for the builder to emit all of its fixed sections.
PrintJobResponse minimal_job() {
  PrintJobResponse job;
  job.payload.code = "1042";
  job.payload.establishment_name = "Lanchonete Açaí";
  job.payload.subtotal = 10;
  job.payload.total = 10;
  return job;
}

// The plain copy, one entry per line call.
std::vector<std::string> plain_lines(const ReceiptDocument& doc) {
  std::vector<std::string> out;
  for (const auto& l : doc.lines) out.push_back(l.text);
  return out;
}

// The 80 mm separator, one dash per column of the 48-column layout.
const std::string kSep48(48, '-');

// Fixed sections print even with nothing to fill them. The CLIENTE and ITENS headings appear with
// empty bodies, and the item area collapses to two adjacent separators.
TEST(OrderReceiptTest, MinimalOrderHasHeaderCustomerItemsTotalsAndFooter) {
  const auto doc = build_order_receipt(minimal_job(), 80);
  EXPECT_EQ(doc.columns, 48u);
  EXPECT_THAT(plain_lines(doc),
              ElementsAreArray(std::vector<std::string>{"PELMAR", "Lanchonete Açaí", "PEDIDO #1042", "", kSep48, "CLIENTE", "", kSep48, "ITENS",
                                kSep48, kSep48, "Subtotal: R$ 10.00", kSep48, "TOTAL: R$ 10.00", "", kSep48, "PELMAR",
                                "Pedido recebido com sucesso!"}));
  // Styles: brand bold double centred; establishment and order bold centred; body left.
  EXPECT_EQ(doc.lines[0], (ReceiptLine{"PELMAR", Align::center, 1, TextSize::double_size}));
  EXPECT_EQ(doc.lines[1], (ReceiptLine{"Lanchonete Açaí", Align::center, 1, TextSize::normal}));
  EXPECT_EQ(doc.lines[2], (ReceiptLine{"PEDIDO #1042", Align::center, 1, TextSize::normal}));
  EXPECT_EQ(doc.lines[3], (ReceiptLine{"", Align::center, 0, TextSize::normal}));
  EXPECT_EQ(doc.lines[5], (ReceiptLine{"CLIENTE", Align::left, 1, TextSize::normal}));
  EXPECT_EQ(doc.lines[11], (ReceiptLine{"Subtotal: R$ 10.00", Align::left, 0, TextSize::normal}));
  EXPECT_EQ(doc.lines[13], (ReceiptLine{"TOTAL: R$ 10.00", Align::left, 1, TextSize::normal}));
  EXPECT_EQ(doc.lines[16], (ReceiptLine{"PELMAR", Align::center, 1, TextSize::normal}));
  EXPECT_EQ(doc.lines[17], (ReceiptLine{"Pedido recebido com sucesso!", Align::center, 0, TextSize::normal}));

  // A style command appears only where a line's alignment, bold or size differs from the line
  // before, so runs of equally styled lines share one command. The stream ends with a single
  // trailing command after the last line.
  const std::string expected_bytes =
      std::string("\x1B\x40\x1B\x61\x01\x1B\x45\x01\x1D\x21\x11", 11) + "PELMAR\n" + std::string("\x1D\x21\x00", 3) +
      "Lanchonete Açaí\nPEDIDO #1042\n" + std::string("\x1B\x45\x00", 3) + "\n" + kSep48 + "\n" +
      std::string("\x1B\x61\x00\x1B\x45\x01", 6) + "CLIENTE\n" + std::string("\x1B\x45\x00", 3) + "\n" + kSep48 +
      "\n" + std::string("\x1B\x45\x01", 3) + "ITENS\n" + std::string("\x1B\x45\x00", 3) + kSep48 + "\n" + kSep48 +
      "\nSubtotal: R$ 10.00\n" + kSep48 + "\n" + std::string("\x1B\x45\x01", 3) + "TOTAL: R$ 10.00\n" +
      std::string("\x1B\x45\x00", 3) + "\n" + kSep48 + "\n" + std::string("\x1B\x61\x01\x1B\x45\x01", 6) +
      "PELMAR\n" + std::string("\x1B\x45\x00", 3) + "Pedido recebido com sucesso!\n" +
      std::string("\x1B\x64\x05", 3);
  EXPECT_EQ(doc.bytes, expected_bytes);
}

// At 58 mm there are 32 columns. A missing house number prints S/N, complement and reference get
// labelled lines after city and state, and the first address field appears in no line. Each item
// prints quantity and name, then its indented total, its add-ons and any note, then a blank line.
// Only positive fees print. CASH and PAID are translated while other values pass through, and the
// change lines appear only on the payment that sets them.
TEST(OrderReceiptTest, FullOrderPrintsEverySection) {
  PrintJobResponse job = minimal_job();
  auto& o = job.payload;
  o.customerName = "Ana";
  o.customerPhone = "11 9999-0000";
  o.customerAddress = PrintAddressPayload{"01000-000", "Rua A", std::nullopt, "Ap 3", "Centro", "São Paulo", "SP",
                                          "Perto da praça"};
  PrintOrderItemPayload burger{"i1", "X-Burger", 2, 12.0, 7.9, 31.9, std::nullopt,
                               {{"m1", "Bacon", 1, 3.0, 3.0}, {"m2", "Queijo", 2, 2.45, 4.9}}};
  PrintOrderItemPayload soda{"i2", "Refri", 1, 6.0, 0, 6.0, "sem gelo", {}};
  o.items = {burger, soda};
  o.subtotal = 37.9;
  o.deliveryFee = 0.0;
  o.serviceFee = 2.5;
  o.discount = 5;
  o.total = 35.4;
  o.payments = {{"p1", "pix", "ONLINE", "PAID", 20.0, std::nullopt, std::nullopt},
                {"p2", "CASH", "OFFLINE", "WAITING", 15.4, 50.0, 34.6}};
  o.notes = "Tocar a campainha";

  const auto doc = build_order_receipt(job, 58);
  const std::string sep(32, '-');
  EXPECT_THAT(plain_lines(doc),
              ElementsAreArray(std::vector<std::string>{"PELMAR", "Lanchonete Açaí", "PEDIDO #1042", "", sep,
                                "CLIENTE", "Nome: Ana", "Telefone: 11 9999-0000",
                                "", "ENDERECO", "Rua A, S/N", "Centro", "São Paulo - SP", "Compl: Ap 3",
                                "Ref: Perto da praça",
                                "", sep, "ITENS", sep,
                                "2x X-Burger", "   R$ 31.90", "   + 1x Bacon", "   + 2x Queijo", "",
                                "1x Refri", "   R$ 6.00", "   Obs: sem gelo", "",
                                sep, "Subtotal: R$ 37.90", "Taxa de servico: R$ 2.50", "Desconto: R$ 5.00", sep,
                                "TOTAL: R$ 35.40",
                                "", sep, "PAGAMENTO",
                                "Forma: pix", "Valor: R$ 20.00", "Status: Pago", "",
                                "Forma: Dinheiro", "Valor: R$ 15.40", "Status: WAITING", "Troco para: R$ 50.00",
                                "Troco: R$ 34.60", "",
                                "", sep, "OBSERVACOES", "Tocar a campainha",
                                "", sep, "PELMAR", "Pedido recebido com sucesso!"}));
  EXPECT_EQ(doc.columns, 32u);
}

// Presence, not content, decides what prints. An empty name still prints its label, and an empty
// address still prints its ", " and " - " joins. Empty notes still print the heading, while an
// absent phone prints no line at all.
TEST(OrderReceiptTest, PresentEmptyTextsPrintTheirLabels) {
  PrintJobResponse job = minimal_job();
  job.payload.customerName = "";
  job.payload.customerAddress = PrintAddressPayload{};
  job.payload.customerAddress->number = "";
  job.payload.notes = "";
  const auto lines = plain_lines(build_order_receipt(job, 80));
  EXPECT_THAT(lines, testing::Contains("Nome: "));
  EXPECT_THAT(lines, testing::Contains(", "));
  EXPECT_THAT(lines, testing::Contains(" - "));
  EXPECT_THAT(lines, testing::Contains("OBSERVACOES"));
  EXPECT_THAT(lines, testing::Not(testing::Contains(testing::StartsWith("Telefone"))));
}

// Only the exact upper-case codes listed are translated, and lower-case or variant spellings print
// unchanged. The loop runs for the larger list (7), and the modulo wraps the shorter one so every
// method and status appears at least once.
TEST(OrderReceiptTest, TranslatesMethodsAndStatusesExactly) {
  const std::vector<std::pair<std::string, std::string>> methods = {
      {"PIX", "PIX"}, {"CASH", "Dinheiro"}, {"DEBIT_CARD", "Cartao de debito"},
      {"CREDIT_CARD", "Cartao de credito"}, {"credit_card", "credit_card"}, {"VOUCHER", "VOUCHER"}};
  const std::vector<std::pair<std::string, std::string>> statuses = {
      {"PAID", "Pago"}, {"PENDING", "Pendente"}, {"FAILED", "Falhou"}, {"CANCELED", "Cancelado"},
      {"REFUNDED", "Estornado"}, {"Paid", "Paid"}, {"CANCELLED", "CANCELLED"}};
  PrintJobResponse job = minimal_job();
  for (std::size_t i = 0; i < std::max(methods.size(), statuses.size()); ++i) {
    PrintPaymentPayload p;
    p.method = methods[i % methods.size()].first;
    p.status = statuses[i % statuses.size()].first;
    job.payload.payments.push_back(p);
  }
  const auto lines = plain_lines(build_order_receipt(job, 80));
  for (std::size_t i = 0; i < job.payload.payments.size(); ++i) {
    EXPECT_THAT(lines, testing::Contains("Forma: " + methods[i % methods.size()].second));
    EXPECT_THAT(lines, testing::Contains("Status: " + statuses[i % statuses.size()].second));
  }
}

// Money uses two decimals of the binary double's exact value. Exact ties go to the even digit, and
// values whose double lies just below a tie round down. NaN and the infinities print as the words
// shown, with NaN's sign dropped.
TEST(OrderReceiptTest, MoneyHasTwoDecimalsFromTheExactValue) {
  const std::vector<std::pair<double, std::string>> cases = {
      {12.5, "12.50"},
      {1234, "1234.00"},
      {1234567.891, "1234567.89"},
      {0.125, "0.12"},   // exact halfway: to even
      {0.375, "0.38"},   // exact halfway: to even
      {2.675, "2.67"},   // the float is just below 2.675
      {1.005, "1.00"},   // the float is just below 1.005
      {-3.5, "-3.50"},
      {0.0, "0.00"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& [value, text] : cases) {
    PrintJobResponse job = minimal_job();
    job.payload.total = value;
    const auto lines = plain_lines(build_order_receipt(job, 80));
    EXPECT_THAT(lines, testing::Contains("TOTAL: R$ " + text)) << value;
  }
}

// Fees and discount print only when strictly greater than zero, so zero, negatives and NaN all
// leave their lines out. A single cent is enough for the delivery line to print.
TEST(OrderReceiptTest, FeesPrintOnlyWhenPositive) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double v : {0.0, -1.0, nan}) {
    PrintJobResponse job = minimal_job();
    job.payload.deliveryFee = job.payload.serviceFee = job.payload.discount = v;
    for (const auto& line : plain_lines(build_order_receipt(job, 80))) {
      EXPECT_FALSE(line.starts_with("Entrega") || line.starts_with("Taxa") || line.starts_with("Desconto")) << line;
    }
  }
  PrintJobResponse job = minimal_job();
  job.payload.deliveryFee = 0.01;
  EXPECT_THAT(plain_lines(build_order_receipt(job, 80)), testing::Contains("Entrega: R$ 0.01"));
}

// The 43-character line stays whole in the lines and the text copy. The byte stream wraps it at 32
// columns: "1x " plus 29 P on one line, then the remaining 11 P on the next.
TEST(OrderReceiptTest, LongProductNameWrapsInTheStreamOnly) {
  PrintJobResponse job = minimal_job();
  PrintOrderItemPayload item;
  item.quantity = 1;
  item.productName = std::string(40, 'P');  // "1x " + 40 = 43 characters
  item.total = 1;
  job.payload.items = {item};
  const auto doc = build_order_receipt(job, 58);
  EXPECT_THAT(plain_lines(doc), testing::Contains("1x " + std::string(40, 'P')));
  EXPECT_NE(doc.text.find("1x " + std::string(40, 'P') + "\n"), std::string::npos);
  EXPECT_NE(doc.bytes.find("1x " + std::string(29, 'P') + "\n" + std::string(11, 'P') + "\n"), std::string::npos);
}

// Control bytes are removed from order texts and CRLF becomes LF. Only the ESC byte goes, so the
// "@" and "a" that followed it remain and "Jo", "@", "a", "o" reads "Jo@ao".
TEST(OrderReceiptTest, OrderTextsAreCleaned) {
  PrintJobResponse job = minimal_job();
  job.payload.customerName = "Jo\x1B\x40\x61o\r\nSilva";
  const auto doc = build_order_receipt(job, 80);
  EXPECT_THAT(plain_lines(doc), testing::Contains("Nome: Jo@ao\nSilva"));
  // No injected ESC reaches the stream besides the receipt's own commands.
  EXPECT_NE(doc.bytes.find("Nome: Jo@ao\nSilva\n"), std::string::npos);
}

// At 58 mm the separators are 32 dashes. The fixed text is centred up to "Pedido imaginario:", the
// item list is left-aligned, and it is centred again from the total on.
TEST(TestReceiptTest, LayoutAndColumns) {
  const auto doc = test_receipt_document(58);
  const std::string sep(32, '-');
  EXPECT_THAT(plain_lines(doc),
              ElementsAreArray(std::vector<std::string>{"PELMAR", "TESTE DE IMPRESSAO", "", sep, "", "Opa! Eu imprimo mesmo :)", "",
                                "Se voce esta lendo isso,", "temos uma boa noticia:", "", "A IMPRESSORA ESTA VIVA!", "",
                                sep, "", "Pedido imaginario:", "", "1x Hamburguer Pelmar", "   + Bacon", "   + Queijo",
                                "   + Felicidade", "", "1x Batata Frita", "1x Refrigerante", "", sep, "",
                                "TOTAL: R$ 42,00", "", "Pagamento: PIX", "", sep, "", "TESTE CONCLUIDO!", "",
                                "Pelmar + sua impressora", "= parceria de sucesso", "",
                                "Agora manda pedido de verdade!"}));
  EXPECT_EQ(doc.lines[0], (ReceiptLine{"PELMAR", Align::center, 1, TextSize::double_size}));
  EXPECT_EQ(doc.lines[1], (ReceiptLine{"TESTE DE IMPRESSAO", Align::center, 0, TextSize::normal}));
  EXPECT_EQ(doc.lines[5].bold, 1);
  EXPECT_EQ(doc.lines[14].align, Align::center);  // "Pedido imaginario:" before the switch to left
  EXPECT_EQ(doc.lines[16].align, Align::left);
  EXPECT_EQ(doc.lines[26], (ReceiptLine{"TOTAL: R$ 42,00", Align::center, 1, TextSize::normal}));
  EXPECT_TRUE(doc.bytes.ends_with(std::string("Agora manda pedido de verdade!\n\x1B\x64\x05")));
}

// A raw printer at 58 mm gets exactly the 58 mm test bytes, and with no width it falls back to the
// 80 mm layout. A failing write becomes the message with the Windows code, and a width other than
// 58 or 80 is refused before any spooler call.
TEST(TestReceiptTest, PrintsAndReportsTheOutcome) {
  ConsoleCapture console;
  PrinterDevice p;
  p.system_name = "Caixa";
  p.connection_type = "usb";
  p.paper_width_mm = 58;
  FakeSpooler spooler;
  fakes::FakeGdi gdi;  // raw printing never draws
  const auto sent = print_test_receipt(p, spooler, gdi, kWindowsNames);
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, "Cupom de teste enviado. Confira o papel na impressora.");
  EXPECT_EQ(spooler.data, test_receipt_document(58).bytes);

  p.paper_width_mm = std::nullopt;
  FakeSpooler wide;
  ASSERT_TRUE(print_test_receipt(p, wide, gdi, kWindowsNames));
  EXPECT_EQ(wide.data, test_receipt_document(80).bytes);

  FakeSpooler failing;
  failing.failures["write"] = 31;
  EXPECT_EQ(print_test_receipt(p, failing, gdi, kWindowsNames).error(),
            "Erro ao enviar dados para a impressora. Código do Windows: 31");

  p.paper_width_mm = 100;
  FakeSpooler untouched;
  EXPECT_EQ(print_test_receipt(p, untouched, gdi, kWindowsNames).error(), "Escolha papel de 58 ou 80 mm.");
  EXPECT_TRUE(untouched.calls.empty());
}

// A windows_spooler connection prints through the GDI fake and never touches the spooler.
// Consecutive equal draws are merged before comparing, so a line drawn more than once in a row
// counts once against the wrapped lines' non-empty texts.
TEST(TestReceiptTest, DriverPrintersGetTheWholeDocument) {
  PrinterDevice p;
  p.system_name = "Balcão";
  p.connection_type = "windows_spooler";
  FakeSpooler unused;
  fakes::FakeGdi gdi;
  ASSERT_TRUE(print_test_receipt(p, unused, gdi, kWindowsNames));
  EXPECT_TRUE(unused.calls.empty());
  // Every non-empty printer line of the document is drawn, in order.
  std::vector<std::string> expected, drawn;
  for (const auto& line : collect_wrapped_lines(test_receipt_document(80)))
    if (!line.text.empty()) expected.push_back(line.text);
  for (const auto& d : gdi.draws)
    if (drawn.empty() || drawn.back() != d.text) drawn.push_back(d.text);
  EXPECT_EQ(drawn, expected);
}

}  // namespace
}  // namespace pelmar
