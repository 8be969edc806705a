#pragma once
// Value readers of the job list, its orders and their detail records; each
// reads one JSON value at the reader's place.
#include <optional>
#include <vector>

#include "api/print_jobs.hpp"
#include "json/reader.hpp"

namespace pelmar {

// Money: a number, a numeric string, or null (0.0).
Result<double> read_lenient_f64(json::Reader& r);
// Optional money: as above, but null and blank strings are none.
Result<std::optional<double>> read_lenient_optional_f64(json::Reader& r);

// Field-reader forms of the two (for json::field).
bool lenient_f64(json::Reader& r, double& out);
bool lenient_optional_f64(json::Reader& r, std::optional<double>& out);

// A numeric string, whole: sign, decimal numeral with optional exponent, or
// inf / infinity / nan in any case. None when it is no number.
std::optional<double> parse_numeric_text(std::string_view text);

Result<std::optional<RawTenantPayload>> read_tenant_payload(json::Reader& r);
Result<std::optional<PrintStorePayload>> read_store_payload(json::Reader& r);
Result<std::optional<PrintAddressPayload>> read_address_payload(json::Reader& r);
Result<std::vector<PrintOrderItemPayload>> read_order_item_list(json::Reader& r);
Result<PrintOrderItemPayload> read_order_item(json::Reader& r);
Result<std::vector<PrintModifierPayload>> read_modifier_list(json::Reader& r);
Result<PrintModifierPayload> read_modifier(json::Reader& r);
Result<std::vector<PrintPaymentPayload>> read_payment_list(json::Reader& r);
Result<PrintPaymentPayload> read_payment(json::Reader& r);

Result<PrintOrder> read_print_order(json::Reader& r);
Result<PrintJobResponse> read_print_job(json::Reader& r);
Result<std::vector<PrintJobResponse>> read_print_job_list(json::Reader& r);

}  // namespace pelmar
