// The answers of sign-in, store listing and agent registration. A store list
// that was read goes to the page and reads back the same.
#include "agent/page_replies.hpp"
#include "api/service_records.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelmar;
  std::string_view input = fuzz::bytes(data, size);
  switch (fuzz::take_selector(input) % 3) {
    case 0: (void)parse_login_response(input); break;
    case 1: {
      auto stores = parse_stores_response(input);
      if (!stores) break;
      auto again = parse_stores_response("{\"data\":" + write_store_list(stores->data) + "}");
      fuzz::check(again && *again == *stores, "a store list written for the page reads back the same");
      break;
    }
    default: (void)parse_register_agent_response(input); break;
  }
  return 0;
}
