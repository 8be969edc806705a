// The short form of a queued job, filled into a whole job whose order looks
// like one from a real store: items with modifiers and notes, payments with
// change, a delivery address, and amounts that add up.
#include <cmath>
#include <string>

#include "fake_service/fake_service.hpp"

namespace pelmar::fake {
namespace {

using nlohmann::json;

// Fills a short job form into a whole pending job whose order carries items, modifiers, payments
// and, for deliveries, an address. text_or reads optional string keys with defaults, and modifier
// and item compute their totals from unit prices. job_from_short_form checks the form, builds
// three fixed items numbered by `n`, sums them into subtotal and total, and splits the total
// between cash and PIX. Keys of the form's `order` object are merged in last. Every amount goes
// through cents, which rounds to two decimals, so 117.3 stays 117.3 rather than drifting to
// 117.29999.
double cents(double v) { return std::round(v * 100.0) / 100.0; }

// An absent or null key gives `fallback`, and a present non-string value fails, so a form may send
// null to get the default.
Result<std::string> text_or(const json& form, const char* key, std::string fallback) {
  auto it = form.find(key);
  if (it == form.end() || it->is_null()) return fallback;
  if (!it->is_string()) return fail(std::string("`") + key + "` must be a string");
  return it->get<std::string>();
}

json modifier(std::string id, std::string name, unsigned qty, double unit) {
  return {{"id", std::move(id)},
          {"modifierName", std::move(name)},
          {"quantity", qty},
          {"unitPrice", unit},
          {"total", cents(unit * qty)}};
}

// modifiersTotal is added to the unit price before multiplying by quantity. For the first item,
// 4.50 + 2×3.00 gives 10.50, and (28.90 + 10.50) × 2 gives 78.80.
json item(std::string id, std::string name, unsigned qty, double unit, json modifiers, json notes) {
  double mods = 0;
  for (const auto& m : modifiers) mods += m["total"].get<double>();
  mods = cents(mods);
  return {{"id", std::move(id)},
          {"productName", std::move(name)},
          {"quantity", qty},
          {"unitPrice", unit},
          {"modifiersTotal", mods},
          {"total", cents((unit + mods) * qty)},
          {"notes", std::move(notes)},
          {"modifiers", std::move(modifiers)}};
}

}  // namespace

Result<json> job_from_short_form(const json& form, std::uint64_t n) {
  // Only storeId and tenantId are required. Every other key either has a default or is left out of
  // the order.
  if (!form.is_object()) return fail("a job must be a JSON object");
  for (const char* key : {"storeId", "tenantId"}) {
    auto it = form.find(key);
    if (it == form.end() || !it->is_string()) return fail(std::string("`") + key + "` must be a string");
  }
  const std::string store_id = form["storeId"].get<std::string>();
  const std::string tenant_id = form["tenantId"].get<std::string>();
  const std::string num = std::to_string(n);

  Result<std::string> job_id = text_or(form, "id", "job-" + num);
  Result<std::string> order_id = text_or(form, "orderId", "order-" + num);
  // The default code is 1000 + n, so n = 7 gives "1007".
  Result<std::string> code = text_or(form, "code", std::to_string(1000 + n));
  Result<std::string> customer = text_or(form, "customerName", "Maria da Conceição");
  Result<std::string> phone = text_or(form, "customerPhone", "(11) 98765-4321");
  Result<std::string> tenant_name = text_or(form, "tenantName", "Pelmar Lanches");
  Result<std::string> store_name = text_or(form, "storeName", "Pelmar Lanches - Centro");
  // All fields are read before any is checked, so the error returned is the first failing one in
  // this order, not in the form's order.
  for (const auto* r : {&job_id, &order_id, &code, &customer, &phone, &tenant_name, &store_name}) {
    if (!*r) return fail(r->error());
  }
  // Notes stay null when absent or null, and any other non-string value is refused.
  json notes = nullptr;
  if (auto it = form.find("notes"); it != form.end()) {
    if (!it->is_null() && !it->is_string()) return fail("`notes` must be a string");
    notes = *it;
  }
  bool delivery = true;
  // Delivery defaults to true, and null is refused because it is not a boolean.
  if (auto it = form.find("delivery"); it != form.end()) {
    if (!it->is_boolean()) return fail("`delivery` must be a boolean");
    delivery = it->get<bool>();
  }

  json items = json::array();
  items.push_back(item("item-" + num + "-1", "X-Burger Especial", 2, 28.90,
                       json::array({modifier("mod-" + num + "-1", "Bacon extra", 1, 4.50),
                                    modifier("mod-" + num + "-2", "Queijo cheddar", 2, 3.00)}),
                       "Sem cebola, ponto da carne bem passado"));
  items.push_back(item("item-" + num + "-2", "Açaí 500 ml", 1, 22.00,
                       json::array({modifier("mod-" + num + "-3", "Granola", 1, 2.00),
                                    modifier("mod-" + num + "-4", "Leite condensado", 1, 2.50)}),
                       nullptr));
  items.push_back(item("item-" + num + "-3", "Pão de queijo (6 un.)", 1, 12.00, json::array(), nullptr));

  // With the fixed items, the subtotal is 78.80 + 26.50 + 12.00 = 117.30.
  double subtotal = 0;
  for (const auto& i : items) subtotal += i["total"].get<double>();
  subtotal = cents(subtotal);
  const double delivery_fee = delivery ? 7.99 : 0.0;
  const double service_fee = 0.0;
  const double discount = 5.00;
  // A delivery gives 117.30 + 7.99 − 5.00 = 120.29, and takeout gives 112.30.
  const double total = cents(subtotal + delivery_fee + service_fee - discount);
  // Part in cash with change, the rest by PIX.
  const double cash = 50.00;
  // PIX pays what cash leaves: 70.29 for a delivery and 62.30 for takeout. The two payments always
  // add up to the total.
  const double pix = cents(total - cash);

  json payments = json::array(
      {{{"id", "pay-" + num + "-1"},
        {"method", "PIX"},
        {"type", "ONLINE"},
        {"status", "PAID"},
        {"amount", pix},
        {"changeFor", nullptr},
        {"changeAmount", nullptr}},
       {{"id", "pay-" + num + "-2"},
        {"method", "CASH"},
        {"type", "ON_DELIVERY"},
        {"status", "PENDING"},
        {"amount", cash},
        {"changeFor", 100.00},
        {"changeAmount", cents(100.00 - cash)}}});

  json address = nullptr;
  if (delivery) {
    address = {{"zipcode", "01310-100"},      {"street", "Avenida Paulista"},
               {"number", "1578"},            {"complement", "Apto 42, bloco B"},
               {"neighborhood", "Bela Vista"}, {"city", "São Paulo"},
               {"state", "SP"},               {"reference", "Em frente ao museu"}};
  }

  json order = {{"id", *order_id},
                {"code", *code},
                {"type", delivery ? "DELIVERY" : "TAKEOUT"},
                {"channel", "APP"},
                {"notes", notes},
                {"storeId", store_id},
                {"tenant", {{"id", tenant_id}, {"name", *tenant_name}, {"slug", "pelmar-lanches"}}},
                {"store", {{"id", store_id}, {"name", *store_name}}},
                {"customerName", *customer},
                {"customerPhone", *phone},
                {"customerAddress", address},
                {"items", items},
                {"subtotal", subtotal},
                {"deliveryFee", delivery_fee},
                {"serviceFee", service_fee},
                {"discount", discount},
                {"total", total},
                {"payments", payments},
                {"createdAt", "2024-05-17T19:42:10.000Z"},
                {"customerId", "customer-" + num},
                {"customerAddressId", delivery ? json("address-" + num) : json(nullptr)}};

  if (auto it = form.find("order"); it != form.end()) {
    if (!it->is_object()) return fail("`order` must be a JSON object");
    // The merge is shallow, so a key of `order` replaces the generated value whole. Replacing
    // items does not recompute subtotal, total or payments.
    for (const auto& [key, value] : it->items()) order[key] = value;
  }

  // The job starts as "pending", and its id and orderId match the ones used inside the payload
  // unless `order` overrode payload.id.
  return json{{"id", *job_id},
              {"tenantId", tenant_id},
              {"storeId", store_id},
              {"orderId", *order_id},
              {"type", "ORDER"},
              {"status", "pending"},
              {"payload", std::move(order)}};
}

}  // namespace pelmar::fake
