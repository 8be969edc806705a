/*
 * Declares the structs that a job-list reply is read into, plus the two entry points over them.
 * RawPrintOrderPayload mirrors the order as sent, with tenant and store optional.
 * normalize_order_payload turns it into PrintOrder, which always has a store and an establishment
 * name, and PrintJobResponse carries that normalized order. Every struct except the raw order
 * compares memberwise through a defaulted operator==.
 */
#pragma once
// Print jobs of the service and the order each one carries.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace pelmar {

struct RawTenantPayload {
  std::string id;
  std::string name;
  std::optional<std::string> slug;
  bool operator==(const RawTenantPayload&) const = default;
};

struct PrintStorePayload {
  std::string id;
  std::string name;
  bool operator==(const PrintStorePayload&) const = default;
};

struct PrintAddressPayload {
  std::optional<std::string> zipcode;
  std::string street;
  std::optional<std::string> number;
  std::optional<std::string> complement;
  std::string neighborhood;
  std::string city;
  std::string state;
  std::optional<std::string> reference;
  bool operator==(const PrintAddressPayload&) const = default;
};

struct PrintModifierPayload {
  std::string id;
  std::string modifierName;
  std::uint32_t quantity = 0;
  double unitPrice = 0.0;
  double total = 0.0;
  bool operator==(const PrintModifierPayload&) const = default;
};

struct PrintOrderItemPayload {
  std::string id;
  std::string productName;
  std::uint32_t quantity = 0;
  double unitPrice = 0.0;
  double modifiersTotal = 0.0;
  double total = 0.0;
  std::optional<std::string> notes;
  std::vector<PrintModifierPayload> modifiers;
  bool operator==(const PrintOrderItemPayload&) const = default;
};

struct PrintPaymentPayload {
  std::string id;
  std::string method;
  std::string type;
  std::string status;
  double amount = 0.0;
  // None for null or a blank string; otherwise a number or parsed numeric text.
  std::optional<double> changeFor;
  std::optional<double> changeAmount;
  // Doubles compare with ==, so a NaN amount, which parse_numeric_text yields for "nan", makes a
  // payment unequal to itself.
  bool operator==(const PrintPaymentPayload&) const = default;
};

// The order as the service sends it; lives only until normalize_order_payload.
struct RawPrintOrderPayload {
  std::string id;
  std::string code;
  std::string type;
  std::string channel;
  std::optional<std::string> notes;
  // Becomes the store id only when store is absent.
  std::string storeId;
  // Only its name reaches PrintOrder, as establishment_name.
  std::optional<RawTenantPayload> tenant;
  std::optional<PrintStorePayload> store;
  std::optional<std::string> customerName;
  std::optional<std::string> customerPhone;
  std::optional<PrintAddressPayload> customerAddress;
  std::vector<PrintOrderItemPayload> items;
  // A null total is read as 0.0 by lenient_f64, the same as this default.
  double subtotal = 0.0;
  double deliveryFee = 0.0;
  double serviceFee = 0.0;
  double discount = 0.0;
  double total = 0.0;
  std::vector<PrintPaymentPayload> payments;
  std::string createdAt;
  std::optional<std::string> customerId;
  std::optional<std::string> customerAddressId;
};

// The order as the agent works with it.
struct PrintOrder {
  std::string id;
  std::string code;
  // The tenant's name, or "Estabelecimento" when the order had no tenant.
  std::string establishment_name;
  // Always filled: built from storeId and establishment_name when the raw order had no store.
  PrintStorePayload store;
  std::string type;
  std::string channel;
  std::vector<PrintOrderItemPayload> items;
  std::vector<PrintPaymentPayload> payments;
  std::string createdAt;
  std::optional<std::string> customerName;
  std::optional<std::string> customerPhone;
  std::optional<std::string> notes;
  std::optional<PrintAddressPayload> customerAddress;
  double subtotal = 0.0;
  double deliveryFee = 0.0;
  double serviceFee = 0.0;
  double discount = 0.0;
  double total = 0.0;
  bool operator==(const PrintOrder&) const = default;
};

struct PrintJobResponse {
  std::string id;
  std::string tenantId;
  std::string storeId;
  std::optional<std::string> orderId;
  std::string type;
  std::string status;
  PrintOrder payload;
  bool operator==(const PrintJobResponse&) const = default;
};

struct PrintJobsResponse {
  std::vector<PrintJobResponse> data;
  bool operator==(const PrintJobsResponse&) const = default;
};

// Takes the raw order by value and moves its strings and vectors out.
PrintOrder normalize_order_payload(RawPrintOrderPayload raw);

// Reads the whole decoded body of the job-list reply. The error is the
// reading error's message with its position suffix.
Result<PrintJobsResponse> parse_print_jobs_response(std::string_view text);

}  // namespace pelmar
