/*
 * Reads the service's job-list reply into PrintJobsResponse through record specs, one per payload
 * struct, which json::read_record and json::list apply field by field. Money fields go through
 * lenient_f64 or lenient_optional_f64. These take JSON numbers, numeric strings and null, and read
 * strings with parse_numeric_text. Each job's payload is read as a RawPrintOrderPayload and at
 * once turned into a PrintOrder by normalize_order_payload, so the job readers hand out only the
 * normalized order. The public read_* functions wrap the same specs with json::read_value to read
 * one value on its own.
 */
#include "api/print_jobs.hpp"

#include <cmath>
#include <limits>

#include "api/order_readers.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "platform/unicode.hpp"

namespace pelmar {
namespace {

using json::defaulted;
using json::field;
using json::optional;
using json::optional_text;
using json::required;
using json::text;

// b must already be lower case: only a is folded, by setting bit 0x20 on each byte, which turns an
// ASCII capital into its small letter ('I', 0x49, becomes 'i', 0x69).
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if ((a[i] | 0x20) != b[i]) return false;
  return true;
}

// Money value at the reader's place. `text_value` receives a string's text
// for the caller to judge; arrays, objects and booleans are refused with
// `refused` followed by their compact JSON.
enum class Money { null, number, text };
// Dispatches on the first byte without consuming it. 'n' must spell null, '"' takes the string and
// '-' or a digit takes a JSON number. Anything else (true, false, '[' or '{') is read whole only
// so the failure message can show it. number and text_value are written only for their own kind.
bool read_money(json::Reader& r, std::string_view refused, Money& kind, double& number, std::string& text_value) {
  int c = r.peek();
  if (c == 'n') {
    kind = Money::null;
    return r.read_ident("null");
  }
  if (c == '"') {
    std::string_view s;
    if (!r.read_string_view(s)) return false;
    text_value.assign(s);
    kind = Money::text;
    return true;
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    json::Number n;
    if (!r.read_number(n)) return false;
    number = n.as_double();
    kind = Money::number;
    return true;
  }
  // The refused value is read in full before failing so that its compact JSON can follow the
  // refused prefix in the message.
  json::Value value;
  if (!json::read_any(r, value)) return false;
  std::string message(refused);
  json::write_compact(message, value);
  return r.fail(std::move(message));
}

}  // namespace

// One leading sign is split off first, so "-inf" gives negative infinity, while a sign before
// "nan" is dropped. Otherwise the text must be digits with at most one point and at least one
// digit ("5." and ".5" pass, "." and "" do not). Then comes an optional e or E with an optional
// sign and at least one digit, and nothing after; no white space is allowed anywhere.
std::optional<double> parse_numeric_text(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (equals_ignoring_case(text, "nan")) return std::numeric_limits<double>::quiet_NaN();
  std::size_t i = 0, digits = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') ++digits;
    else if (c == '.' && !point) point = true;
    else break;
  }
  // A lone point or a bare sign stops here: "+" leaves empty text with no digits.
  if (digits == 0) return std::nullopt;
  // An exponent marker without digits, as in "1e" or "1e+", refuses the text instead of reading 1.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    std::size_t exp_digits = 0;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') {
      ++j;
      ++exp_digits;
    }
    if (exp_digits == 0) return std::nullopt;
    i = j;
  }
  // Any byte left over, such as the second point of "1.2.3" (the scan stops at i = 3) or a
  // trailing space, rejects the whole text.
  if (i != text.size()) return std::nullopt;
  // The sign is already removed, so only the magnitude is converted, and when decimal_to_double
  // gives none it is taken as infinity. Trace for "-1.5e3": negative is set, "1.5" is scanned to i
  // = 3, the exponent moves i to 5, which equals the size, so 1500 is converted and -1500 is
  // returned.
  auto value = json::decimal_to_double(text);
  double v = value ? *value : std::numeric_limits<double>::infinity();
  return negative ? -v : v;
}

// Required money: null becomes 0.0, a number is kept, and a string must be whole numeric text, so
// "12.50" gives 12.5. Unlike the optional form, a string of only white space is not blank here; it
// fails as an invalid literal.
bool lenient_f64(json::Reader& r, double& out) {
  Money kind{};
  double number = 0;
  std::string s;
  if (!read_money(r, "Valor inválido para f64: ", kind, number, s)) return false;
  switch (kind) {
    case Money::null: out = 0.0; return true;
    case Money::number: out = number; return true;
    case Money::text: break;
  }
  if (s.empty()) return r.fail("cannot parse float from empty string");
  auto v = parse_numeric_text(s);
  if (!v) return r.fail("invalid float literal");
  out = *v;
  return true;
}

// Optional money: null and strings that are empty or only Unicode white space give none; any other
// string must parse whole.
bool lenient_optional_f64(json::Reader& r, std::optional<double>& out) {
  Money kind{};
  double number = 0;
  std::string s;
  if (!read_money(r, "Valor inválido para f64 opcional: ", kind, number, s)) return false;
  switch (kind) {
    case Money::null: out.reset(); return true;
    case Money::number: out = number; return true;
    case Money::text: break;
  }
  if (trim_unicode_white_space(s).empty()) {
    out.reset();
    return true;
  }
  // The untrimmed text is parsed, so " 5" is refused even though its trim is not empty.
  auto v = parse_numeric_text(s);
  if (!v) return r.fail("invalid float literal");
  out = *v;
  return true;
}

Result<double> read_lenient_f64(json::Reader& r) { return json::read_value<double>(r, lenient_f64); }
Result<std::optional<double>> read_lenient_optional_f64(json::Reader& r) {
  return json::read_value<std::optional<double>>(r, lenient_optional_f64);
}

namespace {

// Item and modifier quantities share this reader, instantiated for std::uint32_t.
constexpr auto quantity = json::uint<std::uint32_t>;

// Each spec names the struct and lists key, member, field reader and a presence mark (required,
// optional or defaulted) per key.
constexpr json::RecordSpec kTenant{
    "struct RawTenantPayload",
    {field<&RawTenantPayload::id, text>("id", required), field<&RawTenantPayload::name, text>("name", required),
     field<&RawTenantPayload::slug, optional_text>("slug", optional)}};

constexpr json::RecordSpec kStorePayload{
    "struct PrintStorePayload",
    {field<&PrintStorePayload::id, text>("id", required), field<&PrintStorePayload::name, text>("name", required)}};

constexpr json::RecordSpec kAddress{
    "struct PrintAddressPayload",
    {field<&PrintAddressPayload::zipcode, optional_text>("zipcode", optional),
     field<&PrintAddressPayload::street, text>("street", required),
     field<&PrintAddressPayload::number, optional_text>("number", optional),
     field<&PrintAddressPayload::complement, optional_text>("complement", optional),
     field<&PrintAddressPayload::neighborhood, text>("neighborhood", required),
     field<&PrintAddressPayload::city, text>("city", required),
     field<&PrintAddressPayload::state, text>("state", required),
     field<&PrintAddressPayload::reference, optional_text>("reference", optional)}};

// Modifier and item prices are required, while the order totals in kOrder are defaulted.
constexpr json::RecordSpec kModifier{
    "struct PrintModifierPayload",
    {field<&PrintModifierPayload::id, text>("id", required),
     field<&PrintModifierPayload::modifierName, text>("modifierName", required),
     field<&PrintModifierPayload::quantity, quantity>("quantity", required),
     field<&PrintModifierPayload::unitPrice, lenient_f64>("unitPrice", required),
     field<&PrintModifierPayload::total, lenient_f64>("total", required)}};

constexpr auto modifier_list = json::list<json::record<kModifier>>;

constexpr json::RecordSpec kItem{
    "struct PrintOrderItemPayload",
    {field<&PrintOrderItemPayload::id, text>("id", required),
     field<&PrintOrderItemPayload::productName, text>("productName", required),
     field<&PrintOrderItemPayload::quantity, quantity>("quantity", required),
     field<&PrintOrderItemPayload::unitPrice, lenient_f64>("unitPrice", required),
     field<&PrintOrderItemPayload::modifiersTotal, lenient_f64>("modifiersTotal", required),
     field<&PrintOrderItemPayload::total, lenient_f64>("total", required),
     field<&PrintOrderItemPayload::notes, optional_text>("notes", optional),
     field<&PrintOrderItemPayload::modifiers, modifier_list>("modifiers", defaulted)}};

constexpr auto item_list = json::list<json::record<kItem>>;

// changeFor and changeAmount use the optional reader, so null or a blank string leaves them empty,
// while amount must be present.
constexpr json::RecordSpec kPayment{
    "struct PrintPaymentPayload",
    {field<&PrintPaymentPayload::id, text>("id", required),
     field<&PrintPaymentPayload::method, text>("method", required),
     field<&PrintPaymentPayload::type, text>("type", required),
     field<&PrintPaymentPayload::status, text>("status", required),
     field<&PrintPaymentPayload::amount, lenient_f64>("amount", required),
     field<&PrintPaymentPayload::changeFor, lenient_optional_f64>("changeFor", defaulted),
     field<&PrintPaymentPayload::changeAmount, lenient_optional_f64>("changeAmount", defaulted)}};

constexpr auto payment_list = json::list<json::record<kPayment>>;

using Raw = RawPrintOrderPayload;
// tenant, store and customerAddress accept null through json::nullable; which of tenant and store
// arrive decides the fallbacks in normalize_order_payload.
constexpr json::RecordSpec kOrder{
    "struct RawPrintOrderPayload",
    {field<&Raw::id, text>("id", required),
     field<&Raw::code, text>("code", required),
     field<&Raw::type, text>("type", required),
     field<&Raw::channel, text>("channel", required),
     field<&Raw::notes, optional_text>("notes", optional),
     field<&Raw::storeId, text>("storeId", required),
     field<&Raw::tenant, json::nullable<json::record<kTenant>>>("tenant", optional),
     field<&Raw::store, json::nullable<json::record<kStorePayload>>>("store", optional),
     field<&Raw::customerName, optional_text>("customerName", optional),
     field<&Raw::customerPhone, optional_text>("customerPhone", optional),
     field<&Raw::customerAddress, json::nullable<json::record<kAddress>>>("customerAddress", optional),
     field<&Raw::items, item_list>("items", defaulted),
     field<&Raw::subtotal, lenient_f64>("subtotal", defaulted),
     field<&Raw::deliveryFee, lenient_f64>("deliveryFee", defaulted),
     field<&Raw::serviceFee, lenient_f64>("serviceFee", defaulted),
     field<&Raw::discount, lenient_f64>("discount", defaulted),
     field<&Raw::total, lenient_f64>("total", defaulted),
     field<&Raw::payments, payment_list>("payments", defaulted),
     field<&Raw::createdAt, text>("createdAt", required),
     field<&Raw::customerId, optional_text>("customerId", optional),
     field<&Raw::customerAddressId, optional_text>("customerAddressId", optional)}};

// Field reader for a job's payload. The raw order is checked against kOrder, then normalized, so
// PrintJobResponse holds a PrintOrder; a failed read leaves out untouched.
bool order(json::Reader& r, PrintOrder& out) {
  RawPrintOrderPayload raw;
  if (!json::read_record(r, kOrder, raw)) return false;
  out = normalize_order_payload(std::move(raw));
  return true;
}

constexpr json::RecordSpec kJob{
    "struct PrintJobResponse",
    {field<&PrintJobResponse::id, text>("id", required),
     field<&PrintJobResponse::tenantId, text>("tenantId", required),
     field<&PrintJobResponse::storeId, text>("storeId", required),
     field<&PrintJobResponse::orderId, optional_text>("orderId", optional),
     field<&PrintJobResponse::type, text>("type", required),
     field<&PrintJobResponse::status, text>("status", required),
     field<&PrintJobResponse::payload, order>("payload", required)}};

constexpr auto job_list = json::list<json::record<kJob>>;

// The top level is a record whose only listed key, data, holds the job array.
constexpr json::RecordSpec kJobs{
    "struct PrintJobsResponse",
    {field<&PrintJobsResponse::data, job_list>("data", required)}};

}  // namespace

// The establishment name is set first because the store fallback copies it. Example: with tenant
// and store both null and storeId "s1", establishment_name is "Estabelecimento" and store is
// {"s1", "Estabelecimento"}. Of the tenant, only its name is kept.
PrintOrder normalize_order_payload(RawPrintOrderPayload raw) {
  PrintOrder order;
  order.establishment_name = raw.tenant ? std::move(raw.tenant->name) : std::string("Estabelecimento");
  if (raw.store) order.store = std::move(*raw.store);
  else order.store = PrintStorePayload{std::move(raw.storeId), order.establishment_name};
  order.id = std::move(raw.id);
  order.code = std::move(raw.code);
  order.type = std::move(raw.type);
  order.channel = std::move(raw.channel);
  order.items = std::move(raw.items);
  order.payments = std::move(raw.payments);
  order.createdAt = std::move(raw.createdAt);
  order.customerName = std::move(raw.customerName);
  order.customerPhone = std::move(raw.customerPhone);
  order.notes = std::move(raw.notes);
  order.customerAddress = std::move(raw.customerAddress);
  order.subtotal = raw.subtotal;
  order.deliveryFee = raw.deliveryFee;
  order.serviceFee = raw.serviceFee;
  order.discount = raw.discount;
  order.total = raw.total;
  return order;
}

Result<std::optional<RawTenantPayload>> read_tenant_payload(json::Reader& r) {
  return json::read_value<std::optional<RawTenantPayload>>(r, json::nullable<json::record<kTenant>>);
}
Result<std::optional<PrintStorePayload>> read_store_payload(json::Reader& r) {
  return json::read_value<std::optional<PrintStorePayload>>(r, json::nullable<json::record<kStorePayload>>);
}
Result<std::optional<PrintAddressPayload>> read_address_payload(json::Reader& r) {
  return json::read_value<std::optional<PrintAddressPayload>>(r, json::nullable<json::record<kAddress>>);
}
Result<std::vector<PrintOrderItemPayload>> read_order_item_list(json::Reader& r) {
  return json::read_value<std::vector<PrintOrderItemPayload>>(r, item_list);
}
Result<PrintOrderItemPayload> read_order_item(json::Reader& r) {
  return json::read_value<PrintOrderItemPayload>(r, json::record<kItem>);
}
Result<std::vector<PrintModifierPayload>> read_modifier_list(json::Reader& r) {
  return json::read_value<std::vector<PrintModifierPayload>>(r, modifier_list);
}
Result<PrintModifierPayload> read_modifier(json::Reader& r) {
  return json::read_value<PrintModifierPayload>(r, json::record<kModifier>);
}
Result<std::vector<PrintPaymentPayload>> read_payment_list(json::Reader& r) {
  return json::read_value<std::vector<PrintPaymentPayload>>(r, payment_list);
}
Result<PrintPaymentPayload> read_payment(json::Reader& r) {
  return json::read_value<PrintPaymentPayload>(r, json::record<kPayment>);
}
Result<PrintOrder> read_print_order(json::Reader& r) { return json::read_value<PrintOrder>(r, order); }
Result<PrintJobResponse> read_print_job(json::Reader& r) {
  return json::read_value<PrintJobResponse>(r, json::record<kJob>);
}
Result<std::vector<PrintJobResponse>> read_print_job_list(json::Reader& r) {
  return json::read_value<std::vector<PrintJobResponse>>(r, job_list);
}

// The whole text is read as one document with kJobs at the top, so a job whose payload fails makes
// the reply fail.
Result<PrintJobsResponse> parse_print_jobs_response(std::string_view text) {
  return json::parse_document<PrintJobsResponse>(text, json::record<kJobs>);
}

}  // namespace pelmar
