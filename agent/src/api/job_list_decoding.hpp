#pragma once
// Turning the bytes of a job-list answer into text: the charset named by its
// Content-Type (WHATWG encoding labels), a byte-order mark that overrides it,
// malformed sequences read as U+FFFD. Decoding never fails.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pelmar {

// The name of the encoding that a WHATWG label stands for ("latin1" gives
// "windows-1252"); ASCII white space around it and letter case are ignored.
std::optional<std::string_view> encoding_for_label(std::string_view label);

struct EncodingLabel {
  std::string_view label;
  std::string_view encoding;
};

// Every label of the table, sorted.
std::span<const EncodingLabel> encoding_labels();

// The charset parameter of a Content-Type value, when the value is made of
// visible ASCII and tabs and reads as a media type.
std::optional<std::string> content_type_charset(std::string_view content_type);

// Decodes bytes from one of the encodings named by encoding_for_label:
// windows-1252, ISO-8859-16, x-user-defined and replacement here, the others
// through decode_charset.
std::string decode_with_encoding(std::string_view bytes, std::string_view encoding);

// The whole rule: charset from the Content-Type (UTF-8 when absent or
// unknown), then a byte-order mark decides and is removed.
std::string decode_job_list_body(std::string_view body, std::optional<std::string_view> content_type);

}  // namespace pelmar
