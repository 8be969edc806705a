// The job-list answer as the worker reads it, from its decoded text.
#include "api/print_jobs.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelmar;
  auto jobs = parse_print_jobs_response(fuzz::bytes(data, size));
  if (!jobs) fuzz::check(jobs.error().find(" at line ") != std::string::npos, "a reading error names its place");
  return 0;
}
