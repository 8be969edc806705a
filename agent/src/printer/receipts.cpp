/*
 * Builds the command sequence for the order receipt and the test receipt. Section helpers append
 * to one ReceiptDocument in a fixed order, and style state such as bold and alignment carries over
 * from one helper to the next. Each helper relies on what the one before it left set: title leaves
 * bold on, and header turns it off after the order code. print_test_receipt builds the test layout
 * and passes it to print_document.
 */
#include "printer/receipts.hpp"

#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "printer/dispatch.hpp"

namespace pelmar {
namespace {

// Two decimals from the exact binary value ({fmt} rounds exactly, ties to even).
std::string money(double value) {
  // Non-finite values get fixed texts instead of a formatted number, so -infinity prints "-inf".
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // 1.5 gives "1.50". 2.675 gives "2.67", because the stored double lies just below 2.675.
  return fmt::format("{:.2f}", value);
}

// An unknown code is printed as received. The view then refers to the caller's string, which
// outlives the format call that uses it.
std::string_view payment_method_text(const std::string& method) {
  if (method == "PIX") return "PIX";
  if (method == "CASH") return "Dinheiro";
  if (method == "DEBIT_CARD") return "Cartao de debito";
  if (method == "CREDIT_CARD") return "Cartao de credito";
  return method;
}

// As with methods, an unknown status is shown unchanged.
std::string_view payment_status_text(const std::string& status) {
  if (status == "PAID") return "Pago";
  if (status == "PENDING") return "Pendente";
  if (status == "FAILED") return "Falhou";
  if (status == "CANCELED") return "Cancelado";
  if (status == "REFUNDED") return "Estornado";
  return status;
}

// Bold is always off afterwards, whatever it was before, so a bold_line ends any bold left on by
// title.
void bold_line(ReceiptDocument& doc, std::string_view text) {
  set_bold(doc, true);
  push_text_line(doc, text);
  set_bold(doc, false);
}

// An empty text line prints as a blank line.
void empty_line(ReceiptDocument& doc) { push_text_line(doc, ""); }

// Both receipts open with the name, centred, bold and double size; bold
// stays on for what follows it.
void title(ReceiptDocument& doc) {
  // reset_printer is the first command in both receipts.
  reset_printer(doc);
  set_align(doc, Align::center);
  set_bold(doc, true);
  set_size(doc, TextSize::double_size);
  push_text_line(doc, "PELMAR");
  // Only the size goes back to normal. Bold stays on, so the establishment name and order code are
  // bold as well.
  set_size(doc, TextSize::normal);
}

void header(ReceiptDocument& doc, const PrintOrder& order) {
  title(doc);
  push_text_line(doc, order.establishment_name);
  push_text_line(doc, fmt::format("PEDIDO #{}", order.code));
  set_bold(doc, false);
  empty_line(doc);
  push_separator_line(doc);
  // Everything from the customer section to the totals is left-aligned.
  set_align(doc, Align::left);
}

void customer(ReceiptDocument& doc, const PrintOrder& order) {
  bold_line(doc, "CLIENTE");
  // The CLIENTE heading is always printed. A missing name or phone only drops its own line.
  if (order.customerName) push_text_line(doc, fmt::format("Nome: {}", *order.customerName));
  if (order.customerPhone) push_text_line(doc, fmt::format("Telefone: {}", *order.customerPhone));
}

void address(ReceiptDocument& doc, const PrintAddressPayload& a) {
  empty_line(doc);
  bold_line(doc, "ENDERECO");
  // A missing number prints "S/N", so street "Rua A" without a number gives "Rua A, S/N".
  push_text_line(doc, fmt::format("{}, {}", a.street, a.number ? std::string_view(*a.number) : "S/N"));
  // Neighbourhood, city and state are always printed, even when empty.
  push_text_line(doc, a.neighborhood);
  push_text_line(doc, fmt::format("{} - {}", a.city, a.state));
  if (a.complement) push_text_line(doc, fmt::format("Compl: {}", *a.complement));
  if (a.reference) push_text_line(doc, fmt::format("Ref: {}", *a.reference));
}

void items(ReceiptDocument& doc, const PrintOrder& order) {
  empty_line(doc);
  push_separator_line(doc);
  bold_line(doc, "ITENS");
  push_separator_line(doc);
  for (const auto& item : order.items) {
    // Quantity 2, product "Suco" and total 12.5 give "2x Suco" and then "   R$ 12.50".
    push_text_line(doc, fmt::format("{}x {}", item.quantity, item.productName));
    push_text_line(doc, fmt::format("   R$ {}", money(item.total)));
    for (const auto& mod : item.modifiers)
      push_text_line(doc, fmt::format("   + {}x {}", mod.quantity, mod.modifierName));
    if (item.notes) push_text_line(doc, fmt::format("   Obs: {}", *item.notes));
    // Every item ends with a blank line, the last one included, before the totals separator.
    empty_line(doc);
  }
}

void totals(ReceiptDocument& doc, const PrintOrder& order) {
  push_separator_line(doc);
  push_text_line(doc, fmt::format("Subtotal: R$ {}", money(order.subtotal)));
  // A comparison with NaN is false, so a NaN fee prints no line either.
  if (order.deliveryFee > 0) push_text_line(doc, fmt::format("Entrega: R$ {}", money(order.deliveryFee)));
  if (order.serviceFee > 0) push_text_line(doc, fmt::format("Taxa de servico: R$ {}", money(order.serviceFee)));
  // Only a positive value prints, so a zero or negative discount shows no line.
  if (order.discount > 0) push_text_line(doc, fmt::format("Desconto: R$ {}", money(order.discount)));
  push_separator_line(doc);
  // The total is the only bold line in this section.
  bold_line(doc, fmt::format("TOTAL: R$ {}", money(order.total)));
}

void payments(ReceiptDocument& doc, const PrintOrder& order) {
  empty_line(doc);
  push_separator_line(doc);
  bold_line(doc, "PAGAMENTO");
  for (const auto& p : order.payments) {
    push_text_line(doc, fmt::format("Forma: {}", payment_method_text(p.method)));
    push_text_line(doc, fmt::format("Valor: R$ {}", money(p.amount)));
    push_text_line(doc, fmt::format("Status: {}", payment_status_text(p.status)));
    // A change field that is present prints even when its value is zero. Only an absent one is
    // skipped.
    if (p.changeFor) push_text_line(doc, fmt::format("Troco para: R$ {}", money(*p.changeFor)));
    if (p.changeAmount) push_text_line(doc, fmt::format("Troco: R$ {}", money(*p.changeAmount)));
    empty_line(doc);
  }
}

void notes(ReceiptDocument& doc, const std::string& text) {
  empty_line(doc);
  push_separator_line(doc);
  bold_line(doc, "OBSERVACOES");
  push_text_line(doc, text);
}

void footer(ReceiptDocument& doc) {
  empty_line(doc);
  push_separator_line(doc);
  // Alignment switches to centre for the footer and stays that way to the end of the document.
  set_align(doc, Align::center);
  bold_line(doc, "PELMAR");
  push_text_line(doc, "Pedido recebido com sucesso!");
  // Five feed lines follow the closing message.
  feed_lines(doc, 5);
}

}  // namespace

ReceiptDocument test_receipt_document(std::uint16_t paper_width_mm) {
  ReceiptDocument doc = new_receipt_document(paper_width_mm);
  title(doc);
  set_bold(doc, false);

  push_text_line(doc, "TESTE DE IMPRESSAO");
  empty_line(doc);
  push_separator_line(doc);
  empty_line(doc);

  bold_line(doc, "Opa! Eu imprimo mesmo :)");
  empty_line(doc);
  push_text_line(doc, "Se voce esta lendo isso,");
  push_text_line(doc, "temos uma boa noticia:");
  empty_line(doc);
  bold_line(doc, "A IMPRESSORA ESTA VIVA!");
  empty_line(doc);
  push_separator_line(doc);
  empty_line(doc);

  push_text_line(doc, "Pedido imaginario:");
  set_align(doc, Align::left);
  empty_line(doc);
  push_text_line(doc, "1x Hamburguer Pelmar");
  push_text_line(doc, "   + Bacon");
  push_text_line(doc, "   + Queijo");
  push_text_line(doc, "   + Felicidade");
  empty_line(doc);
  push_text_line(doc, "1x Batata Frita");
  push_text_line(doc, "1x Refrigerante");
  empty_line(doc);
  push_separator_line(doc);

  set_align(doc, Align::center);
  empty_line(doc);
  // This is a fixed text, not a value formatted through money().
  bold_line(doc, "TOTAL: R$ 42,00");
  empty_line(doc);
  push_text_line(doc, "Pagamento: PIX");
  empty_line(doc);
  push_separator_line(doc);
  empty_line(doc);

  bold_line(doc, "TESTE CONCLUIDO!");
  empty_line(doc);
  push_text_line(doc, "Pelmar + sua impressora");
  push_text_line(doc, "= parceria de sucesso");
  empty_line(doc);
  push_text_line(doc, "Agora manda pedido de verdade!");
  feed_lines(doc, 5);
  return doc;
}

// The sections go in a fixed order. Address, payments and notes appear only when the order has
// them; header, customer, items, totals and footer always appear.
ReceiptDocument build_order_receipt(const PrintJobResponse& job, std::uint16_t paper_width_mm) {
  const PrintOrder& order = job.payload;
  ReceiptDocument doc = new_receipt_document(paper_width_mm);
  header(doc, order);
  customer(doc, order);
  if (order.customerAddress) address(doc, *order.customerAddress);
  items(doc, order);
  totals(doc, order);
  if (!order.payments.empty()) payments(doc, order);
  if (order.notes) notes(doc, *order.notes);
  footer(doc);
  return doc;
}

Result<std::string> print_test_receipt(PrinterDevice printer, SpoolerApi& spooler, GdiApi& gdi,
                                       const SystemNames& names) {
  // Only an explicit 58 mm gives the narrow layout; validation comes later.
  const ReceiptDocument doc = test_receipt_document(printer.paper_width_mm == 58 ? 58 : 80);
  // A failure passes print_document's error text on unchanged.
  if (auto printed = print_document(printer, doc, spooler, gdi, names); !printed)
    return fail(std::move(printed.error()));
  return std::string("Cupom de teste enviado. Confira o papel na impressora.");
}

}  // namespace pelmar
