// The job-list answer from its bytes: the first line is the Content-Type
// (none when the input has no line feed), the rest is the body.
#include "api/job_list_decoding.hpp"
#include "api/print_jobs.hpp"
#include "core/unicode.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelmar;
  std::string_view input = fuzz::bytes(data, size);
  std::optional<std::string_view> content_type;
  if (auto end = input.find('\n'); end != std::string_view::npos) {
    content_type = input.substr(0, end);
    input.remove_prefix(end + 1);
  }
  const std::string text = decode_job_list_body(input, content_type);
  fuzz::check(is_valid_utf8(text), "decoding always gives UTF-8");
  (void)parse_print_jobs_response(text);
  return 0;
}
