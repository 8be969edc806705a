#pragma once
// The HTTP seam under the API client: one request out, one answer back, the
// answer's body read only when asked for. Waiting never holds a thread of the
// caller's run time. The header syntax checks are here because every
// transport applies them before it sends.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio.hpp>

#include "core/result.hpp"

namespace pelmar {

struct HttpHeader {
  std::string name;
  std::string value;
  bool sensitive = false;  // never shown in any diagnostic
};

struct HttpRequest {
  std::string method;  // "GET", "POST"
  std::string url;     // absolute http or https address
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;
};

// Kinds of transport failure; each has its fixed wording.
enum class HttpErrorKind { builder, request, body, decode };

struct HttpError {
  HttpErrorKind kind;
  std::optional<std::string> url;  // set when the failure concerns the address
};

// "builder error", "error sending request", "request or response body error"
// or "error decoding response body", followed by " for url (…)" when set.
std::string http_error_text(const HttpError& error);

// A character of an HTTP token (header names, media types, parameter names).
bool is_token_char(unsigned char c);

// A header name is a non-empty token. A header value holds no control
// character other than tab: it could end the header and add others.
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);

// The value without the blanks and tabs around it (and the line end after it).
std::string_view trim_http_ows(std::string_view value);

template <class T>
using HttpResult = std::expected<T, HttpError>;

// The longest answer body read, well above any job list; past it the answer
// is a body error.
inline constexpr std::size_t kMaxAnswerBody = std::size_t{64} << 20;
// An answer released unread keeps its connection when the rest of its body
// is at most this long and arrives within kDiscardWait; otherwise the
// connection is closed (a new one costs about as much as that wait).
inline constexpr std::size_t kDiscardLimit = std::size_t{64} << 10;
inline constexpr std::chrono::milliseconds kDiscardWait{250};

// The state of one answer as the transport fills it in.
class HttpAnswerSource {
 public:
  virtual ~HttpAnswerSource() = default;
  // Completes with the whole body, or a body error.
  virtual asio::awaitable<HttpResult<std::string>> read_body() = 0;
  // Completes once the rest of the body has been read and thrown away, or
  // the connection closed (kDiscardLimit, kDiscardWait).
  virtual asio::awaitable<void> discard_body() = 0;
};

// An answer: status and headers at once, the body on demand. Dropping it
// with its body unfinished ends the transfer and closes its connection.
class HttpResponse {
 public:
  HttpResponse(int status, std::vector<HttpHeader> headers, std::shared_ptr<HttpAnswerSource> source)
      : status_(status), headers_(std::move(headers)), source_(std::move(source)) {}
  HttpResponse(HttpResponse&&) noexcept = default;
  HttpResponse& operator=(HttpResponse&&) noexcept = default;

  int status() const { return status_; }
  const std::vector<HttpHeader>& headers() const { return headers_; }
  // The first header of that name (ASCII case-insensitive), if any.
  std::optional<std::string_view> header(std::string_view name) const;

  asio::awaitable<HttpResult<std::string>> read_body() { return source_->read_body(); }
  // Releases the answer unread, keeping its connection for the next request
  // where that is cheap. The body reaches no one.
  asio::awaitable<void> discard_body() { return source_->discard_body(); }

 private:
  int status_;
  std::vector<HttpHeader> headers_;
  std::shared_ptr<HttpAnswerSource> source_;
};

struct HttpClientOptions {
  std::chrono::milliseconds connect_timeout;  // TCP, TLS and proxy tunnel
  // From the start of a request until its body has been read.
  std::chrono::milliseconds request_timeout;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Completes once the status and headers of the final answer have arrived.
  virtual asio::awaitable<HttpResult<HttpResponse>> send(HttpRequest request) = 0;
};

}  // namespace pelmar
