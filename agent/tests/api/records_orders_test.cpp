// Print jobs, orders, detail records, money values and quantities.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "api/order_readers.hpp"
#include "api/print_jobs.hpp"
#include "result_text.hpp"

namespace pelmar {
namespace {

using test::err;

// Each helper runs one reader over a whole document, so a call yields either the value or an error
// text ending with the line and column where reading stopped.
Result<double> money(std::string_view doc) { return pelmar::json::parse_document<double>(doc, lenient_f64); }
Result<std::optional<double>> opt_money(std::string_view doc) {
  return pelmar::json::parse_document<std::optional<double>>(doc, lenient_optional_f64);
}

// The good table shows the accepted forms: bare JSON numbers, and strings holding a signed decimal
// with an optional leading or trailing dot, leading zeros or an exponent, plus infinity in several
// spellings. null reads as 0.0. Inside a string, overflow gives infinity and underflow gives 0, as
// "1e999" and "1e-999" show.
TEST(RecordsOrders, MoneyValues) {
  const std::vector<std::pair<std::string, double>> good = {
      {"12", 12.0}, {R"("12.50")", 12.5}, {R"("+12.5")", 12.5}, {R"("2.5e1")", 25.0}, {R"("-0.5")", -0.5},
      {R"(".5")", 0.5}, {R"("12.")", 12.0}, {R"("0012.50")", 12.5}, {"null", 0.0}, {"-3", -3.0},
      {"18446744073709551615", 18446744073709551615.0}, {R"("1e999")", INFINITY}, {R"("-inf")", -INFINITY},
      {R"("Infinity")", INFINITY}, {R"("INF")", INFINITY}, {R"("1e-999")", 0.0}};
  // Exact equality holds because each expected value is exactly representable or infinite. The
  // 20-digit literal rounds to the same double on both sides.
  for (const auto& [doc, v] : good) EXPECT_EQ(money(doc).value(), v) << doc;
  // NaN never equals itself, so its spellings are checked with isnan instead of through the table.
  EXPECT_TRUE(std::isnan(money(R"("nan")").value()));
  EXPECT_TRUE(std::isnan(money(R"("NaN")").value()));

  // Each column is that of the offending value's last character: "12,50" with its quotes is 7
  // characters, so column 7. A bare 1e999 is out of range, though the same text in a string gave
  // infinity. Other types get a message that quotes the value. The object case shows it echoed
  // with keys sorted and the repeated key "b" keeping its last value.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {R"("")", "cannot parse float from empty string at line 1 column 2"},
      {R"("  ")", "invalid float literal at line 1 column 4"},
      {R"("12,50")", "invalid float literal at line 1 column 7"},
      {R"(" 12")", "invalid float literal at line 1 column 5"},
      {R"("12 ")", "invalid float literal at line 1 column 5"},
      {R"("R$12")", "invalid float literal at line 1 column 6"},
      {R"("-")", "invalid float literal at line 1 column 3"},
      {R"(".")", "invalid float literal at line 1 column 3"},
      {R"("1_000")", "invalid float literal at line 1 column 7"},
      {R"("0x10")", "invalid float literal at line 1 column 6"},
      {R"("1e")", "invalid float literal at line 1 column 4"},
      {"1e999", "number out of range at line 1 column 5"},
      {"true", "Valor inválido para f64: true at line 1 column 4"},
      {R"({"b":1,"a":[1.0,"x\n"],"b":2.5e-7})",
       "Valor inválido para f64: {\"a\":[1.0,\"x\\n\"],\"b\":2.5e-7} at line 1 column 34"},
  };
  for (const auto& [doc, e] : bad) EXPECT_EQ(err(money(doc)), e) << doc;

  // The optional reader turns null, an empty string, or a string of nothing but whitespace, here
  // including U+00A0 and U+3000, into nullopt.
  EXPECT_EQ(opt_money("null").value(), std::nullopt);
  EXPECT_EQ(opt_money(R"("")").value(), std::nullopt);
  EXPECT_EQ(opt_money(R"(" \t\u00a0\u3000")").value(), std::nullopt);
  EXPECT_EQ(opt_money(R"("50")").value(), 50.0);
  EXPECT_EQ(opt_money("7.5").value(), 7.5);
  // Whitespace counts as empty only when it is the whole text. Padding around a number is still
  // refused, with the plain reader's message.
  EXPECT_EQ(err(opt_money(R"(" 5")")), "invalid float literal at line 1 column 4");
  // Values that are neither strings nor numbers get the optional variant's own message.
  EXPECT_EQ(err(opt_money("[]")), "Valor inválido para f64 opcional: [] at line 1 column 2");
  EXPECT_EQ(err(opt_money("false")), "Valor inválido para f64 opcional: false at line 1 column 5");
}

// Only the quantity varies. The fixed prefix ends at column 39, so the quantity starts at column
// 40.
std::string item_with_quantity(const std::string& q) {
  return R"({"id":"i","productName":"P","quantity":)" + q + R"(,"unitPrice":1,"modifiersTotal":0,"total":1})";
}

// quantity is read as an unsigned 32-bit value: 0 and 4294967295 pass, and the bad table starts
// one past that maximum.
TEST(RecordsOrders, Quantities) {
  // The lambda adapts read_order_item, whose result has has_value, to the callback form
  // parse_document takes: it moves the item into out and reports success as a bool.
  auto item = [](const std::string& q) {
    return pelmar::json::parse_document<PrintOrderItemPayload>(
        item_with_quantity(q), [](pelmar::json::Reader& r, auto& out) {
          auto v = read_order_item(r);
          if (v) out = std::move(*v);
          return v.has_value();
        });
  };
  EXPECT_EQ(item("0").value().quantity, 0u);
  EXPECT_EQ(item("4294967295").value().quantity, 4294967295u);
  const int col = 40;  // the quantity's first column
  // Only integer tokens pass. 3.0, 3e0 and even -0 are reported as floating point, and
  // 18446744073709551616, past the 64-bit range, is reported as the float it rounds to. Digit
  // strings and null are refused too.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"-1", "invalid value: integer `-1`, expected u32"},
      {"3.0", "invalid type: floating point `3.0`, expected u32"},
      {"3e0", "invalid type: floating point `3.0`, expected u32"},
      {"-0", "invalid type: floating point `-0.0`, expected u32"},
      {"18446744073709551616", "invalid type: floating point `18446744073709552000.0`, expected u32"},
      {R"("3")", "invalid type: string \"3\", expected u32"},
      {"null", "invalid type: null, expected u32"},
  };
  // The column is that of the quantity's last character: "-1" spans columns 40 and 41, so the
  // expected text ends with column 41.
  for (const auto& [q, e] : bad)
    EXPECT_EQ(err(item(q)), e + " at line 1 column " + std::to_string(col + q.size() - 1)) << q;
}

// The order in object form. It mixes money given as numbers and as numeric strings, uses nulls in
// optional fields, and nests a tenant, an address, one item with one modifier, and one payment.
const std::string kOrderObject =
    R"({"id":"o1","code":"42","type":"delivery","channel":"app","notes":"","storeId":"s1",)"
    R"("tenant":{"id":"t1","name":"Pizzaria","slug":null},"customerName":"Ana","customerPhone":null,)"
    R"("customerAddress":{"zipcode":null,"street":"Rua A","number":"10","complement":null,"neighborhood":"Centro",)"
    R"("city":"SP","state":"SP","reference":null},)"
    R"("items":[{"id":"i1","productName":"Pizza","quantity":2,"unitPrice":"30.00","modifiersTotal":5,"total":65,)"
    R"("notes":null,"modifiers":[{"id":"m1","modifierName":"Borda","quantity":1,"unitPrice":5,"total":"5"}]}],)"
    R"("subtotal":65,"deliveryFee":"7.5","serviceFee":null,"discount":0,"total":72.5,)"
    R"("payments":[{"id":"p1","method":"cash","type":"offline","status":"pending","amount":72.5,"changeFor":"100",)"
    R"("changeAmount":27.5}],"createdAt":"2024-01-01T00:00:00Z","customerId":"c1","customerAddressId":null})";

// The same order in positional form, with tenant, address, items, modifiers and payments also as
// arrays. It holds 21 values against the object's 20 keys: the null after the tenant array fills a
// position the object form leaves out.
const std::string kOrderArray =
    R"(["o1","42","delivery","app","","s1",["t1","Pizzaria",null],null,"Ana",null,)"
    R"([null,"Rua A","10",null,"Centro","SP","SP",null],)"
    R"([["i1","Pizza",2,"30.00",5,65,null,[["m1","Borda",1,5,"5"]]]],)"
    R"(65,"7.5",null,0,72.5,[["p1","cash","offline","pending",72.5,"100",27.5]],"2024-01-01T00:00:00Z","c1",null])";

// Wraps an order as the payload of a single job whose orderId is "o1".
std::string jobs_body(const std::string& order) {
  return R"({"data":[{"id":"j1","tenantId":"t1","storeId":"s1","orderId":"o1","type":"order","status":"pending","payload":)" +
         order + "}]}";
}

// What both forms of the order convert to. The establishment name comes from the tenant's name,
// and money strings become doubles: "30.00" gives 30.0 and "100" gives 100.0. Fields not assigned
// here are expected at their defaults.
PrintOrder expected_order() {
  PrintOrder o;
  o.id = "o1";
  o.code = "42";
  o.establishment_name = "Pizzaria";
  // With no store in the input, the store is built from storeId and the tenant's name.
  o.store = {"s1", "Pizzaria"};
  o.type = "delivery";
  o.channel = "app";
  o.items = {{"i1", "Pizza", 2, 30.0, 5.0, 65.0, std::nullopt, {{"m1", "Borda", 1, 5.0, 5.0}}}};
  o.payments = {{"p1", "cash", "offline", "pending", 72.5, 100.0, 27.5}};
  o.createdAt = "2024-01-01T00:00:00Z";
  o.customerName = "Ana";
  o.notes = "";
  o.customerAddress = PrintAddressPayload{std::nullopt, "Rua A", "10", std::nullopt, "Centro", "SP", "SP", std::nullopt};
  o.subtotal = 65;
  o.deliveryFee = 7.5;
  o.total = 72.5;
  return o;
}

// The object form, the positional order, and a whole response written positionally must all give
// the same result.
TEST(RecordsOrders, OrderBothFormsAndConversion) {
  auto jobs = parse_print_jobs_response(jobs_body(kOrderObject));
  ASSERT_TRUE(jobs) << jobs.error();
  ASSERT_EQ(jobs->data.size(), 1u);
  EXPECT_EQ(jobs->data[0].payload, expected_order());
  EXPECT_EQ(jobs->data[0].orderId, "o1");
  EXPECT_EQ(parse_print_jobs_response(jobs_body(kOrderArray)).value(), *jobs);
  // The response is a one-element array holding the job list, and the job a seven-value array
  // ending with the order in object form. Forms can differ from one level to the next.
  auto as_array = parse_print_jobs_response(
      R"([[["j1","t1","s1","o1","order","pending",)" + kOrderObject + "]]]");
  EXPECT_EQ(as_array.value(), *jobs);

  // No tenant and no store: the establishment and a store made of storeId.
  const std::string minimal = R"({"id":"o","code":"1","type":"t","channel":"c","storeId":"s9","createdAt":"x")";
  // Absent and null tenant and store behave alike. The fallback "Estabelecimento" becomes both the
  // establishment and the store name, storeId the store id, and absent items and subtotal read as
  // empty and 0.
  for (std::string extra : {"", R"(,"tenant":null,"store":null)"}) {
    auto o = parse_print_jobs_response(jobs_body(minimal + extra + "}")).value().data[0].payload;
    EXPECT_EQ(o.establishment_name, "Estabelecimento");
    EXPECT_EQ(o.store, (PrintStorePayload{"s9", "Estabelecimento"}));
    EXPECT_TRUE(o.items.empty());
    EXPECT_EQ(o.subtotal, 0.0);
  }
  // A tenant with an empty name keeps that empty name rather than taking the fallback, and an
  // explicit store replaces the one built from storeId.
  auto o = parse_print_jobs_response(jobs_body(minimal + R"(,"tenant":["t","",null],"store":{"id":"other","name":"N"}})"))
               .value()
               .data[0]
               .payload;
  EXPECT_EQ(o.establishment_name, "");
  EXPECT_EQ(o.store, (PrintStorePayload{"other", "N"}));
}

// The table has 22 entries, so n = 22 tests one value too many.
TEST(RecordsOrders, OrderArrayFormLengths) {
  // The 21 values of the array form, cut at n.
  std::vector<std::string> values = {R"("o")", R"("1")", R"("t")", R"("c")", "null", R"("s")", "null", "null",
                                     "null", "null", "null", "[]", "1", "2", "3", "4", "5", "[]", R"("x")",
                                     "null", "null", "null"};
  for (std::size_t n = 0; n <= 22; ++n) {
    std::string arr = "[";
    for (std::size_t i = 0; i < n; ++i) arr += (i ? "," : "") + values[i];
    arr += "]";
    auto r = parse_print_jobs_response(jobs_body(arr));
    if (n == 21) {
      EXPECT_TRUE(r) << r.error();
      continue;
    }
    // Any n from 11 to 18 reports length 18. The values at indexes 11 to 17, items through
    // payments, may be left out, and the first missing value that counts is createdAt at index 18.
    // Below 11, and at 19 or 20, the reported length is n itself; n = 14 gives "invalid length
    // 18".
    std::string expected = n == 22 ? "trailing characters"
                                   : "invalid length " + std::to_string(n < 11 ? n : n <= 18 ? 18 : n) +
                                         ", expected struct RawPrintOrderPayload with 21 elements";
    // Only the prefix is compared, since the line and column suffix depends on n.
    EXPECT_EQ(err(r).substr(0, expected.size()), expected) << n;
  }
}

// A missing field is reported at the closing brace of the object that lacks it; for a job lacking
// both tenantId and type, tenantId is named. Keys match case-sensitively and unknown ones are
// skipped, so "ProductName" leaves productName missing. A positional item needs 8 values and a
// ninth is trailing characters. A payment passes with 5 of its 7 values but fails with 4.
TEST(RecordsOrders, JobListErrors) {
  const std::string job = R"({"id":"j","tenantId":"t","storeId":"s","type":"o","status":"p","payload":)";
  const std::string order = R"({"id":"o","code":"1","type":"t","channel":"c","storeId":"s","createdAt":"x")";
  // Entries expecting "<ok>" are documents that must parse.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[]", "invalid length 0, expected struct PrintJobsResponse with 1 element at line 1 column 2"},
      {"[[],[]]", "trailing characters at line 1 column 5"},
      {R"({"data":[null]})", "invalid type: null, expected struct PrintJobResponse at line 1 column 13"},
      {R"({"data":null})", "invalid type: null, expected a sequence at line 1 column 12"},
      {R"({"data":[{"id":"j","storeId":"s","status":"p","payload":)" + order + "}}]}",
       "missing field `tenantId` at line 1 column 133"},
      {R"({"data":[)" + job + "null}]}",
       "invalid type: null, expected struct RawPrintOrderPayload at line 1 column 86"},
      {R"({"data":[["j","t","s",null,"o","p"]]})",
       "invalid length 6, expected struct PrintJobResponse with 7 elements at line 1 column 35"},
      // The order's missing createdAt is met before the job closes without id.
      {R"({"data":[{"payload":{"id":"o","code":"1","type":"t","channel":"c","storeId":"s"}}]})",
       "missing field `createdAt` at line 1 column 80"},
      {R"({"data":[)" + job + R"({"id":"o","type":"t","channel":"c","storeId":"s"}}]})",
       "missing field `code` at line 1 column 131"},
      {R"({"data":[)" + job + order + R"(,"items":null}}]})",
       "invalid type: null, expected a sequence at line 1 column 170"},
      {R"({"data":[)" + job + order + R"(,"tenant":{"id":"t"}}}]})", "missing field `name` at line 1 column 177"},
      {R"({"data":[)" + job + order + R"(,"tenant":[]}}]})",
       "invalid length 0, expected struct RawTenantPayload with 3 elements at line 1 column 169"},
      {R"({"data":[)" + job + order + R"(,"tenant":["a","b"]}}]})",
       "invalid length 2, expected struct RawTenantPayload with 3 elements at line 1 column 176"},
      // An item without id and a bad quantity fails on the quantity.
      {R"({"data":[)" + job + order + R"(,"items":[{"quantity":-1}]}}]})",
       "invalid value: integer `-1`, expected u32 at line 1 column 181"},
      {R"({"data":[)" + job + order + R"(,"items":[{"id":"i","ProductName":"P","quantity":1,"unitPrice":1,"modifiersTotal":1,"total":1}]}}]})",
       "missing field `productName` at line 1 column 251"},
      {R"({"data":[)" + job + order + R"(,"items":[["i","P",1,1,1,1]]}}]})",
       "invalid length 6, expected struct PrintOrderItemPayload with 8 elements at line 1 column 184"},
      {R"({"data":[)" + job + order + R"(,"items":[["i","P",1,1,1,1,null,[],9]]}}]})",
       "trailing characters at line 1 column 193"},
      {R"({"data":[)" + job + order + R"(,"items":[["i","P",1,1,1,1,null,[["m","M",1,1,1]]]]}}]})", "<ok>"},
      {R"({"data":[)" + job + order + R"(,"items":[["i","P",1,1,1,1,null,["m"]]]}}]})",
       "invalid type: string \"m\", expected struct PrintModifierPayload at line 1 column 193"},
      {R"({"data":[)" + job + order + R"(,"payments":[["p","m","t","s",1]]}}]})", "<ok>"},
      {R"({"data":[)" + job + order + R"(,"payments":[["p","m","t","s"]]}}]})",
       "invalid length 4, expected struct PrintPaymentPayload with 7 elements at line 1 column 187"},
      {R"({"data":[)" + job + order + R"(,"payments":[{"id":"p","method":null}]}}]})",
       "invalid type: null, expected a string at line 1 column 193"},
      {R"({"data":[)" + job + order + R"(,"customerAddress":{"street":"s","number":10}}}]})",
       "invalid type: integer `10`, expected a string at line 1 column 201"},
      {R"({"data":[)" + job + order + R"(,"customerAddress":{"number":null,"neighborhood":"n"}}}]})",
       "missing field `street` at line 1 column 210"},
      {R"({"data":[)" + job + order + R"(,"code":"2"}}]})", "duplicate field `code` at line 1 column 164"},
  };
  for (const auto& [doc, e] : cases) EXPECT_EQ(err(parse_print_jobs_response(doc)), e) << doc;
}

// One order missing createdAt fails the whole response with that order's error, even between two
// good jobs, so no partial list comes back.
TEST(RecordsOrders, OneBadJobWithholdsTheWholeList) {
  const std::string good = R"({"id":"o","code":"1","type":"t","channel":"c","storeId":"s","createdAt":"x"})";
  const std::string bad = R"({"id":"o","code":"1","type":"t","channel":"c","storeId":"s"})";
  auto job = [](const std::string& o) {
    return R"({"id":"j","tenantId":"t","storeId":"s","type":"o","status":"p","payload":)" + o + "}";
  };
  auto r = parse_print_jobs_response(R"({"data":[)" + job(good) + "," + job(bad) + "," + job(good) + "]}");
  // rfind from position 0 matches only at the start, so this checks the message as a prefix
  // whatever its column.
  EXPECT_EQ(err(r).rfind("missing field `createdAt`", 0), 0u);
  // An unknown top-level key beside data is ignored, and a job without an orderId key reads it as
  // nullopt.
  auto ok = parse_print_jobs_response(R"({"data":[)" + job(good) + "," + job(good) + "],\"x\":{}}");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->data.size(), 2u);
  EXPECT_EQ(ok->data[0].orderId, std::nullopt);
}

}  // namespace
}  // namespace pelmar
