/*
 * Pure string checks and error wording for the HTTP seam, sharing no state; transports call the
 * header checks before sending and format failures with http_error_text.
 */
#include "platform/http_client.hpp"

#include <fmt/format.h>

#include "core/ascii.hpp"

namespace pelmar {

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // OR-ing 0x20 folds ASCII upper case onto lower, so one range test covers both: 'Q' (0x51)
  // becomes 'q' (0x71).
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}

std::string http_error_text(const HttpError& error) {
  std::string text;
  switch (error.kind) {
    case HttpErrorKind::builder: text = "builder error"; break;
    case HttpErrorKind::request: text = "error sending request"; break;
    case HttpErrorKind::body: text = "request or response body error"; break;
    case HttpErrorKind::decode: text = "error decoding response body"; break;
  }
  // The address is appended only when the error carries one.
  if (error.url) text += fmt::format(" for url ({})", *error.url);
  return text;
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  // The first match wins; later headers of the same name are never returned.
  for (const auto& h : headers_)
    if (ascii_iequal(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

std::string_view trim_http_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // Only the end also drops CR and LF, so a leading CR or LF stays and valid_header_value rejects
  // it.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool valid_header_value(std::string_view v) {
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

bool valid_header_name(std::string_view n) {
  if (n.empty()) return false;
  for (unsigned char c : n)
    if (!is_token_char(c)) return false;
  return true;
}

}  // namespace pelmar
