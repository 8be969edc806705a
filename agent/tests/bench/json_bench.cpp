// Reading job-list bodies of 10, 100, 1,000 and 10,000 jobs: our pull reader
// straight into the records, against nlohmann::json's tree converted into the
// same records by the same rules, with simdjson's bare parse as the near-limit
// reference.
#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/order_readers.hpp"
#include "api/print_jobs.hpp"
#include "core/unicode.hpp"
#include "platform/unicode.hpp"

namespace pelmar {
namespace {

// ---------------------------------------------------------------- the body

// Small fixed-seed generator: the same body on every run.
class Dice {
 public:
  // A 64-bit linear congruential step. The shift by 33 returns the top 31 bits of the new state.
  std::uint32_t next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state_ >> 33);
  }
  // Both ends are included and hi must be at least lo. For example, between(1, 100) is 1 + next()
  // % 100, which lands in 1..100.
  int between(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint32_t>(hi - lo + 1)); }
  // chance(40) is true for 40 of the 100 possible draws.
  bool chance(int percent) { return between(1, 100) <= percent; }
  // N is deduced from the array's type, so only real arrays are accepted, never pointers. The
  // index is next() % N.
  template <class T, std::size_t N>
  const T& pick(const T (&items)[N]) { return items[next() % N]; }

 private:
  // With a fixed seed, each Dice yields the same sequence. make_body draws only for its jobs, in
  // order, so the first 10 jobs of every larger body equal the 10-job body.
  std::uint64_t state_ = 0x5eed;
};

// These tables hold multibyte UTF-8, an escaped quote and a newline, so the readers must handle
// escapes and non-ASCII text.
const char* const kProducts[] = {"X-Búrguer Clássico", "Pão de Queijo (6 un.)", "Açaí 500ml",
                                  "Coxinha de Frango com Catupiry", "Guaraná Antarctica 350ml",
                                  "Pastel de Carne", "Feijoada Completa", "Moqueca de Camarão",
                                  "Suco de Maracujá", "Pudim de Leite Condensado"};
const char* const kModifiers[] = {"Sem cebola", "Bacon extra", "Queijo cheddar", "Molho especial da casa",
                                  "Granola", "Leite em pó", "Paçoca", "Farofa crocante", "Limão"};
const char* const kItemNotes[] = {"Bem passado", "Sem \"cebola\", por favor", "Caprichar no molho",
                                  "Cortar ao meio"};
const char* const kOrderNotes[] = {"Entregar na portaria", "Tocar o interfone 2x — cachorro bravo",
                                   "Troco para R$ 100,00\nObrigado!", "Não tocar a campainha; bebê dormindo"};
const char* const kNames[] = {"João da Silva", "Maria Conceição", "José Antônio Araújo", "Ana Luíza Gonçalves",
                              "Lúcia Helena Brandão", "André Simões"};
const char* const kStreets[] = {"Rua São João", "Avenida Paulista", "Rua da Consolação", "Travessa Ipiranga",
                                "Alameda Santos", "Rua Padre Anchieta"};
const char* const kHoods[] = {"Jardim América", "Centro", "Vila Mariana", "Bela Vista", "Santa Efigênia"};
const char* const kCities[] = {"São Paulo", "Belo Horizonte", "Florianópolis", "Maceió", "Goiânia"};
// This table is indexed by position in step with kCities, so a city always comes with its own
// state.
const char* const kStates[] = {"SP", "MG", "SC", "AL", "GO"};
const char* const kMethods[] = {"PIX", "CASH", "CREDIT_CARD", "DEBIT_CARD", "VOUCHER"};

using OJson = nlohmann::ordered_json;

// Cents to money: a JSON number or, for some senders, a numeric string.
OJson money(Dice& dice, long cents) {
  double v = static_cast<double>(cents) / 100.0;
  // Two in five amounts are sent as strings, which exercises the numeric-string path in the
  // readers.
  if (dice.chance(40)) {
    char buf[32];
    // For example, 1234 cents gives "12.34" and 5 cents gives "0.05". Every amount built here is
    // at least zero, because the subtotal is at least 1050 and the discount at most 1000.
    std::snprintf(buf, sizeof buf, "%ld.%02ld", cents / 100, cents % 100);
    return buf;
  }
  return v;
}

OJson make_order(Dice& dice, int n) {
  // There are seven stores in a cycle, matching the job's own storeId in make_body.
  const std::string store_id = "store-" + std::to_string(n % 7);
  // This single draw decides the order type, the address, the delivery fee and customerAddressId.
  bool delivery = dice.chance(70);
  OJson o;
  o["id"] = "ord-" + std::to_string(100000 + n);
  o["code"] = "#" + std::to_string(1000 + n);
  o["type"] = delivery ? "DELIVERY" : "PICKUP";
  o["channel"] = dice.chance(80) ? "APP" : "WHATSAPP";
  o["notes"] = dice.chance(40) ? OJson(dice.pick(kOrderNotes)) : OJson(nullptr);
  o["storeId"] = store_id;
  o["tenant"] = {{"id", "ten-1"}, {"name", "Lanchonete Sabor & Afeto"}, {"slug", "sabor-e-afeto"}};
  // In one order out of ten the store is null, which tests a null nested object.
  o["store"] = dice.chance(90) ? OJson{{"id", store_id}, {"name", "Sabor & Afeto — Unidade Pinheiros"}}
                               : OJson(nullptr);
  o["customerName"] = dice.pick(kNames);
  // The added part runs from 10000000 to 99999999, so it always has eight digits.
  o["customerPhone"] = "+55 11 9" + std::to_string(10000000 + dice.between(0, 89999999));
  if (delivery) {
    int s = dice.between(0, 4);
    // The zipcode is "0" followed by seven digits from 1000000 to 9999999.
    o["customerAddress"] = {{"zipcode", "0" + std::to_string(1000000 + dice.between(0, 8999999))},
                            {"street", dice.pick(kStreets)},
                            {"number", std::to_string(dice.between(1, 3000))},
                            {"complement", dice.chance(50) ? OJson("Apto " + std::to_string(dice.between(11, 184)))
                                                           : OJson(nullptr)},
                            {"neighborhood", dice.pick(kHoods)},
                            {"city", kCities[s]},
                            {"state", kStates[s]},
                            {"reference", dice.chance(30) ? OJson("Próximo à padaria") : OJson(nullptr)}};
  } else {
    // Pickup orders carry an explicit null rather than leaving the key out.
    o["customerAddress"] = nullptr;
  }
  long subtotal = 0;
  OJson items = OJson::array();
  // count is drawn once, when the loop starts, giving 3 to 6 items.
  for (int i = 0, count = dice.between(3, 6); i < count; ++i) {
    long unit = dice.between(350, 5990);
    int qty = dice.between(1, 4);
    long mods_total = 0;
    OJson mods = OJson::array();
    // There can be zero modifiers, so an empty array is also produced.
    for (int m = 0, mc = dice.between(0, 3); m < mc; ++m) {
      long mu = dice.between(0, 600);
      int mq = dice.between(1, 2);
      mods_total += mu * mq;
      mods.push_back({{"id", "mod-" + std::to_string(n) + "-" + std::to_string(i) + "-" + std::to_string(m)},
                      {"modifierName", dice.pick(kModifiers)},
                      {"quantity", mq},
                      {"unitPrice", money(dice, mu)},
                      {"total", money(dice, mu * mq)}});
    }
    // Sums are kept in integer cents and turned into money only at output, so totals match
    // exactly. For example, unit 1000 plus modifiers 200, times qty 2, gives 2400.
    long total = (unit + mods_total) * qty;
    subtotal += total;
    items.push_back({{"id", "item-" + std::to_string(n) + "-" + std::to_string(i)},
                     {"productName", dice.pick(kProducts)},
                     {"quantity", qty},
                     {"unitPrice", money(dice, unit)},
                     {"modifiersTotal", money(dice, mods_total)},
                     {"total", money(dice, total)},
                     {"notes", dice.chance(25) ? OJson(dice.pick(kItemNotes)) : OJson(nullptr)},
                     {"modifiers", std::move(mods)}});
  }
  o["items"] = std::move(items);
  long delivery_fee = delivery ? dice.between(0, 1200) : 0;
  long service_fee = dice.chance(20) ? 199 : 0;
  long discount = dice.chance(15) ? dice.between(100, 1000) : 0;
  // For example, a subtotal of 3000, a fee of 500, a service fee of 199 and a discount of 300 give
  // a total of 3399.
  long total = subtotal + delivery_fee + service_fee - discount;
  o["subtotal"] = money(dice, subtotal);
  o["deliveryFee"] = money(dice, delivery_fee);
  o["serviceFee"] = service_fee ? money(dice, service_fee) : OJson(nullptr);
  o["discount"] = money(dice, discount);
  o["total"] = money(dice, total);
  OJson payments = OJson::array();
  // Three in ten orders split the payment. Integer division puts the odd cent in the second part:
  // 3399 splits as 1699 and 1700.
  long first = dice.chance(30) ? total / 2 : total;
  for (long amount : {first, total - first}) {
    // When the payment is not split, the second amount is zero and is skipped, so that order has
    // one payment.
    if (amount == 0) continue;
    OJson p = {{"id", "pay-" + std::to_string(n) + "-" + std::to_string(payments.size())},
               {"method", dice.pick(kMethods)},
               {"type", dice.chance(50) ? "ONLINE" : "ON_DELIVERY"},
               {"status", dice.chance(70) ? "PAID" : "PENDING"},
               {"amount", money(dice, amount)}};
    if (dice.chance(50)) {
      // This rounds up to the next multiple of 5000 cents, always above the amount. For example,
      // 3210 gives 5000 with change 1790, and exactly 5000 gives 10000.
      long change_for = (amount / 5000 + 1) * 5000;
      p["changeFor"] = money(dice, change_for);
      p["changeAmount"] = money(dice, change_for - amount);
    } else {
      // The empty string tests optional_money's rule that a blank string means none.
      p["changeFor"] = dice.chance(50) ? OJson("") : OJson(nullptr);
      p["changeAmount"] = nullptr;
    }
    payments.push_back(std::move(p));
  }
  o["payments"] = std::move(payments);
  // The minute runs from 10 to 59, following n % 50.
  o["createdAt"] = "2024-05-17T19:" + std::to_string(10 + n % 50) + ":07.123Z";
  o["customerId"] = "cus-" + std::to_string(n * 7 % 997);
  o["customerAddressId"] = delivery ? OJson("addr-" + std::to_string(n)) : OJson(nullptr);
  return o;
}

std::string make_body(int jobs) {
  Dice dice;
  OJson data = OJson::array();
  for (int n = 0; n < jobs; ++n) {
    OJson job;
    job["id"] = "job-" + std::to_string(500000 + n);
    job["tenantId"] = "ten-1";
    job["storeId"] = "store-" + std::to_string(n % 7);
    job["orderId"] = "ord-" + std::to_string(100000 + n);
    job["type"] = "ORDER";
    job["status"] = "PENDING";
    job["payload"] = make_order(dice, n);
    job["attempts"] = 0;  // keys the agent does not read are skipped
    job["createdAt"] = "2024-05-17T19:00:00.000Z";
    data.push_back(std::move(job));
  }
  OJson body;
  body["data"] = std::move(data);
  body["meta"] = {{"count", jobs}, {"nextCursor", nullptr}};
  // ordered_json keeps insertion order, so the dump has the same key order and bytes on every run.
  return body.dump();
}

constexpr int kJobCounts[] = {10, 100, 1000, 10000};

// Made once per size; every size starts from the same seed.
const std::string& body(int jobs) {
  // Nodes in a std::map never move when others are added, so a returned reference stays valid for
  // the rest of the run.
  static std::map<int, std::string> bodies;
  auto it = bodies.find(jobs);
  // Each size is built only on its first request; main's agreement check builds every size before
  // any timing.
  if (it == bodies.end()) it = bodies.emplace(jobs, make_body(jobs)).first;
  return it->second;
}

// ------------------------------------- nlohmann::json into the same records

using Json = nlohmann::json;

// A missing key throws an error that names the key. A key present with null is returned as it is.
const Json& member(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) throw std::runtime_error(std::string("missing field `") + key + "`");
  return *it;
}
// Unlike member, this returns a null pointer when the key is absent. A JSON null still yields a
// pointer to that null value.
const Json* optional_member(const Json& o, const char* key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

std::string text_of(const Json& v) {
  if (!v.is_string()) throw std::runtime_error("invalid type, expected a string");
  // The string is copied into the result.
  return v.get_ref<const std::string&>();
}
std::string text(const Json& o, const char* key) { return text_of(member(o, key)); }
// An absent key or a null gives none. Any other non-string value throws.
std::optional<std::string> optional_text(const Json& o, const char* key) {
  const Json* v = optional_member(o, key);
  if (!v || v->is_null()) return std::nullopt;
  return text_of(*v);
}

std::uint32_t quantity(const Json& o, const char* key) {
  const Json& v = member(o, key);
  // Only unsigned-typed numbers up to the uint32 maximum are accepted. So -1 or 2.5 throw, as does
  // 4294967296.
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    throw std::runtime_error("invalid quantity");
  return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}

// Unsigned is checked first because nlohmann also reports unsigned values as integers.
double number_of(const Json& v) {
  if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
  return v.get<double>();
}

// Money: a number, a numeric string, or null (0.0).
double lenient(const Json& v) {
  // Null gives 0.0 and a number is converted. Any other non-string value throws.
  if (v.is_null()) return 0.0;
  if (v.is_number()) return number_of(v);
  if (!v.is_string()) throw std::runtime_error("Valor inválido para f64: " + v.dump());
  const auto& s = v.get_ref<const std::string&>();
  // An empty string throws here, while optional_money trims white space and treats a blank string
  // as none.
  if (s.empty()) throw std::runtime_error("cannot parse float from empty string");
  auto d = parse_numeric_text(s);
  if (!d) throw std::runtime_error("invalid float literal");
  return *d;
}
double money(const Json& o, const char* key) { return lenient(member(o, key)); }
// An absent key and a null both give 0.0, the second through lenient.
double money_or_zero(const Json& o, const char* key) {
  const Json* v = optional_member(o, key);
  return v ? lenient(*v) : 0.0;
}
// Optional money: null and blank strings are none.
std::optional<double> optional_money(const Json& o, const char* key) {
  const Json* v = optional_member(o, key);
  if (!v || v->is_null()) return std::nullopt;
  if (v->is_number()) return number_of(*v);
  if (!v->is_string()) throw std::runtime_error("Valor inválido para f64 opcional: " + v->dump());
  const auto& s = v->get_ref<const std::string&>();
  // A string of only white space counts as none, just like an empty one.
  if (trim_unicode_white_space(s).empty()) return std::nullopt;
  auto d = parse_numeric_text(s);
  if (!d) throw std::runtime_error("invalid float literal");
  return *d;
}

// These checks turn wrong JSON types into runtime_error with a message, instead of letting access
// fail later.
const Json& object_of(const Json& v) {
  if (!v.is_object()) throw std::runtime_error("invalid type, expected a record");
  return v;
}
const Json& array_of(const Json& v) {
  if (!v.is_array()) throw std::runtime_error("invalid type, expected a sequence");
  return v;
}

// Every modifier field is required.
PrintModifierPayload to_modifier(const Json& v) {
  const Json& o = object_of(v);
  PrintModifierPayload m;
  m.id = text(o, "id");
  m.modifierName = text(o, "modifierName");
  m.quantity = quantity(o, "quantity");
  m.unitPrice = money(o, "unitPrice");
  m.total = money(o, "total");
  return m;
}

PrintOrderItemPayload to_item(const Json& v) {
  const Json& o = object_of(v);
  PrintOrderItemPayload item;
  item.id = text(o, "id");
  item.productName = text(o, "productName");
  item.quantity = quantity(o, "quantity");
  item.unitPrice = money(o, "unitPrice");
  item.modifiersTotal = money(o, "modifiersTotal");
  item.total = money(o, "total");
  item.notes = optional_text(o, "notes");
  // An absent "modifiers" key leaves the list empty. A present key must be an array, so null
  // throws.
  if (const Json* mods = optional_member(o, "modifiers"))
    for (const Json& m : array_of(*mods)) item.modifiers.push_back(to_modifier(m));
  return item;
}

PrintPaymentPayload to_payment(const Json& v) {
  const Json& o = object_of(v);
  PrintPaymentPayload p;
  p.id = text(o, "id");
  p.method = text(o, "method");
  p.type = text(o, "type");
  p.status = text(o, "status");
  p.amount = money(o, "amount");
  p.changeFor = optional_money(o, "changeFor");
  p.changeAmount = optional_money(o, "changeAmount");
  return p;
}

// The payload is read field by field into a RawPrintOrderPayload. The last step,
// normalize_order_payload, builds the record.
PrintOrder to_order(const Json& v) {
  const Json& o = object_of(v);
  RawPrintOrderPayload raw;
  raw.id = text(o, "id");
  raw.code = text(o, "code");
  raw.type = text(o, "type");
  raw.channel = text(o, "channel");
  raw.notes = optional_text(o, "notes");
  raw.storeId = text(o, "storeId");
  // An absent or null tenant leaves the field unset. A present tenant must be an object with id
  // and name.
  if (const Json* t = optional_member(o, "tenant"); t && !t->is_null()) {
    const Json& to = object_of(*t);
    raw.tenant = RawTenantPayload{text(to, "id"), text(to, "name"), optional_text(to, "slug")};
  }
  if (const Json* s = optional_member(o, "store"); s && !s->is_null()) {
    const Json& so = object_of(*s);
    raw.store = PrintStorePayload{text(so, "id"), text(so, "name")};
  }
  raw.customerName = optional_text(o, "customerName");
  raw.customerPhone = optional_text(o, "customerPhone");
  if (const Json* a = optional_member(o, "customerAddress"); a && !a->is_null()) {
    const Json& ao = object_of(*a);
    // The values are given in order, so they must follow PrintAddressPayload's field order.
    // Zipcode, number, complement and reference may be null or absent.
    raw.customerAddress = PrintAddressPayload{optional_text(ao, "zipcode"),    text(ao, "street"),
                                              optional_text(ao, "number"),     optional_text(ao, "complement"),
                                              text(ao, "neighborhood"),        text(ao, "city"),
                                              text(ao, "state"),               optional_text(ao, "reference")};
  }
  if (const Json* items = optional_member(o, "items"))
    for (const Json& i : array_of(*items)) raw.items.push_back(to_item(i));
  // Totals that are missing or null count as 0.0.
  raw.subtotal = money_or_zero(o, "subtotal");
  raw.deliveryFee = money_or_zero(o, "deliveryFee");
  raw.serviceFee = money_or_zero(o, "serviceFee");
  raw.discount = money_or_zero(o, "discount");
  raw.total = money_or_zero(o, "total");
  if (const Json* payments = optional_member(o, "payments"))
    for (const Json& p : array_of(*payments)) raw.payments.push_back(to_payment(p));
  // createdAt is required, while the customer ids after it are optional.
  raw.createdAt = text(o, "createdAt");
  raw.customerId = optional_text(o, "customerId");
  raw.customerAddressId = optional_text(o, "customerAddressId");
  return normalize_order_payload(std::move(raw));
}

PrintJobsResponse nlohmann_jobs(std::string_view text_in) {
  // Json::parse throws on malformed input. Nothing in this function catches it, and the caller
  // handles that.
  Json doc = Json::parse(text_in);
  const Json& root = object_of(doc);
  PrintJobsResponse out;
  // The root must be an object holding a "data" array. In each job, orderId is optional and
  // payload is required.
  for (const Json& j : array_of(member(root, "data"))) {
    const Json& o = object_of(j);
    PrintJobResponse job;
    job.id = text(o, "id");
    job.tenantId = text(o, "tenantId");
    job.storeId = text(o, "storeId");
    job.orderId = optional_text(o, "orderId");
    job.type = text(o, "type");
    job.status = text(o, "status");
    job.payload = to_order(member(o, "payload"));
    out.data.push_back(std::move(job));
  }
  return out;
}

// ---------------------------------------------------------------- benchmarks

void job_counts(benchmark::internal::Benchmark* b) {
  // Each count becomes a separate run, and state.range(0) reads it back as the job count.
  for (int jobs : kJobCounts) b->Arg(jobs);
}

void BM_ParsePrintJobsResponse(benchmark::State& state) {
  // The body is fetched before the loop, so building it never counts in the timing.
  const std::string& b = body(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto jobs = parse_print_jobs_response(b);
    if (!jobs) {
      state.SkipWithError(jobs.error().c_str());
      // SkipWithError does not end the loop by itself, so the loop breaks at the first failure.
      break;
    }
    benchmark::DoNotOptimize(jobs);
  }
  // Setting the bytes gives each run a bytes_per_second counter, which CollectingReporter reads.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}
BENCHMARK(BM_ParsePrintJobsResponse)->Apply(job_counts)->Unit(benchmark::kMicrosecond);

void BM_NlohmannParseIntoRecords(benchmark::State& state) {
  const std::string& b = body(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Exceptions are not caught here. main has already checked that every body converts before any
    // timing.
    auto jobs = nlohmann_jobs(b);
    benchmark::DoNotOptimize(jobs);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}
BENCHMARK(BM_NlohmannParseIntoRecords)->Apply(job_counts)->Unit(benchmark::kMicrosecond);

// nlohmann::json's tree alone, no records: the parse our reader must beat
// without the conversion's cost counting in its favour.
void BM_NlohmannParseOnly(benchmark::State& state) {
  const std::string& b = body(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Json doc = Json::parse(b);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}
BENCHMARK(BM_NlohmannParseOnly)->Apply(job_counts)->Unit(benchmark::kMicrosecond);

// The parser is reused across runs, as simdjson is meant to be used.
void BM_SimdjsonDomParseOnly(benchmark::State& state) {
  const std::string& b = body(static_cast<int>(state.range(0)));
  // The padded copy is made once, outside the loop, so the copy is not timed.
  simdjson::padded_string padded(b);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element doc;
    // Each parse reuses the parser's internal buffers from the previous one.
    auto error = parser.parse(padded).get(doc);
    if (error) {
      state.SkipWithError(simdjson::error_message(error));
      break;
    }
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}
BENCHMARK(BM_SimdjsonDomParseOnly)->Apply(job_counts)->Unit(benchmark::kMicrosecond);

// Console output as usual, plus each benchmark's bytes per second by job count.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  explicit CollectingReporter(bool color) : ConsoleReporter(color ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Runs that failed or have no byte rate are left out of the summary.
      if (run.error_occurred) continue;
      auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end()) continue;
      // This builds the same key that rate() rebuilds, for example
      // "BM_ParsePrintJobsResponse/1000".
      const std::string name = run.run_name.function_name + "/" + run.run_name.args;
      // With repetitions, each iteration run overwrites the last one's rate, so rates_ keeps the
      // last repetition. The median aggregate is stored separately.
      if (run.run_type == Run::RT_Iteration) rates_[name] = it->second.value;
      else if (run.aggregate_name == "median") medians_[name] = it->second.value;
    }
    // The runs are passed on so the normal console table still prints.
    ConsoleReporter::ReportRuns(runs);
  }
  // With repetitions, the median stands for the benchmark.
  std::optional<double> rate(const std::string& function, int jobs) const {
    const std::string name = function + "/" + std::to_string(jobs);
    // The median is tried first and the single rate second. If neither exists, the result is none.
    if (auto it = medians_.find(name); it != medians_.end()) return it->second;
    if (auto it = rates_.find(name); it != rates_.end()) return it->second;
    return std::nullopt;
  }

 private:
  std::map<std::string, double> rates_;
  std::map<std::string, double> medians_;
};

// Both readers must give the very same records before any timing means anything.
bool readers_agree(int jobs) {
  const std::string& b = body(jobs);
  auto ours = parse_print_jobs_response(b);
  if (!ours) {
    std::fprintf(stderr, "parse_print_jobs_response failed on the benchmark body: %s\n", ours.error().c_str());
    return false;
  }
  PrintJobsResponse theirs;
  try {
    theirs = nlohmann_jobs(b);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nlohmann::json conversion failed on the benchmark body: %s\n", e.what());
    return false;
  }
  // Besides equality, the count must match, so an equal but short result still fails.
  if (ours->data.size() != static_cast<std::size_t>(jobs) || !(*ours == theirs)) {
    std::fprintf(stderr, "the two readers disagree on the benchmark body (%zu and %zu jobs)\n", ours->data.size(),
                 theirs.data.size());
    return false;
  }
  // This is printed on standard output, ahead of the benchmark table.
  std::printf("body: %zu bytes, %zu jobs; both readers give equal records\n", b.size(), ours->data.size());
  return true;
}

}  // namespace
}  // namespace pelmar

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Unknown arguments end the run with status 1 before any work.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // If the readers disagree on any size, the program stops before timing. This also builds every
  // body ahead of the timed loops.
  for (int jobs : pelmar::kJobCounts)
    if (!pelmar::readers_agree(jobs)) return EXIT_FAILURE;
  // A reporter of our own misses --benchmark_color: colour only on a terminal.
  pelmar::CollectingReporter reporter(isatty(fileno(stdout)) != 0);
  // The runs are sent to the collecting reporter so the summary below can read their rates.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (int jobs : pelmar::kJobCounts) {
    auto ours = reporter.rate("BM_ParsePrintJobsResponse", jobs);
    auto theirs = reporter.rate("BM_NlohmannParseIntoRecords", jobs);
    auto bare = reporter.rate("BM_NlohmannParseOnly", jobs);
    auto simd = reporter.rate("BM_SimdjsonDomParseOnly", jobs);
    // A ratio prints only when all three rates exist and its divisors are positive. For example,
    // 400e6 against 100e6 bytes per second prints 4.0x.
    if (ours && theirs && bare && *theirs > 0 && *bare > 0) {
      std::printf(
          "parse_print_jobs_response is %.1fx nlohmann::json into records, %.1fx its bare parse at %d jobs (target: "
          "at least 4x bare)\n",
          *ours / *theirs, *ours / *bare, jobs);
    }
    if (ours && simd && *simd > 0) {
      // Dividing by 1e6 gives MB/s. For example, 500e6 against simdjson's 2e9 prints 500 MB/s and
      // 25%.
      std::printf(
          "parse_print_jobs_response runs at %.0f MB/s, %.0f%% of simdjson's bare parse (%.0f MB/s) at %d jobs "
          "(target: at least 25%%)\n",
          *ours / 1e6, 100.0 * *ours / *simd, *simd / 1e6, jobs);
    }
  }
  // The targets are only printed; missing them does not change the exit status.
  return 0;
}
