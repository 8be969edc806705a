#include "platform/win32/win32_parts.hpp"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "platform/win32/win32_text.hpp"
#include "runtime/parked_handlers.hpp"

namespace pelmar {
namespace {

using Clock = std::chrono::steady_clock;

// Blocking transfers at once; more wait their turn on the client's threads.
constexpr std::size_t kTransferThreads = 4;
struct InternetHandle {
  HINTERNET handle = nullptr;
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET h) : handle(h) {}
  InternetHandle(InternetHandle&& o) noexcept : handle(std::exchange(o.handle, nullptr)) {}
  InternetHandle& operator=(InternetHandle&& o) noexcept {
    std::swap(handle, o.handle);
    return *this;
  }
  ~InternetHandle() {
    if (handle) WinHttpCloseHandle(handle);
  }
  explicit operator bool() const { return handle != nullptr; }
};

DWORD millis_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(left, 1, 0x7FFFFFFF));
}

// Every wait of the request ends by the deadline.
bool limit_waits(HINTERNET request, Clock::time_point deadline, DWORD connect_ms) {
  const int left = static_cast<int>(millis_left(deadline));
  if (!WinHttpSetTimeouts(request, left, static_cast<int>(std::min<DWORD>(connect_ms, left)), left, left))
    return false;
  DWORD receive_response = static_cast<DWORD>(left);
  return WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &receive_response,
                          sizeof receive_response);
}

// WinHTTP hands header bytes over widened one to one.
std::string narrow_header_text(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t c : text) out.push_back(static_cast<char>(c <= 0xFF ? c : '?'));
  return out;
}

std::vector<HttpHeader> parse_raw_headers(std::string_view raw) {
  std::vector<HttpHeader> headers;
  bool status_line = true;
  while (!raw.empty()) {
    const auto end = raw.find("\r\n");
    std::string_view line = raw.substr(0, end);
    raw.remove_prefix(end == std::string_view::npos ? raw.size() : end + 2);
    if (status_line) {
      status_line = false;
      continue;
    }
    if (line.empty()) continue;
    if (line.front() == ' ' || line.front() == '\t') {
      const auto more = trim_http_ows(line);
      if (!headers.empty() && !more.empty()) headers.back().value += std::string(" ") + std::string(more);
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    headers.push_back(
        HttpHeader{std::string(line.substr(0, colon)), std::string(trim_http_ows(line.substr(colon + 1))), false});
  }
  return headers;
}

// One request, from its sending until its handle is closed.
struct Transfer {
  std::string url;
  Clock::time_point deadline;
  InternetHandle connection;
  InternetHandle request;
  std::mutex m;  // one blocking call on the handles at a time
};

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  Engine(InternetHandle session, HttpClientOptions options)
      : session_(std::move(session)), options_(options), pool_(std::make_unique<asio::thread_pool>(kTransferThreads)) {}
  ~Engine() {
    // The last owner may be a job of the pool itself, which cannot wait for
    // its own thread: the pool is then left to end on its own.
    if (pool_->get_executor().running_in_this_thread())
      (void)pool_.release();
    else
      pool_->join();
  }

  HINTERNET session() const { return session_.handle; }
  const HttpClientOptions& options() const { return options_; }
  asio::thread_pool& pool() { return *pool_; }

 private:
  InternetHandle session_;
  HttpClientOptions options_;
  std::unique_ptr<asio::thread_pool> pool_;
};

// The Content-Length of the answer, when it has one.
std::optional<std::uint64_t> content_length(HINTERNET request) {
  wchar_t text[32];
  DWORD size = sizeof text;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                           WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  std::uint64_t value = 0;
  for (DWORD i = 0; i < size / sizeof(wchar_t); ++i) {
    if (text[i] < L'0' || text[i] > L'9' || value > (UINT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(text[i] - L'0');
  }
  return value;
}

// The rest of the body, read until `deadline`; more than `limit` bytes, or
// fewer than the Content-Length announced, is a body error.
HttpResult<std::string> read_rest(Transfer& t, std::uint64_t limit, Clock::time_point deadline) {
  const auto body_error = std::unexpected(HttpError{HttpErrorKind::body, std::nullopt});
  const auto announced = content_length(t.request.handle);
  if (announced && *announced > limit) return body_error;
  std::string body;
  for (;;) {
    DWORD available = 0;
    if (!limit_waits(t.request.handle, deadline, millis_left(deadline)) ||
        !WinHttpQueryDataAvailable(t.request.handle, &available))
      return body_error;
    if (available == 0) break;
    if (body.size() + available > limit) return body_error;
    const std::size_t at = body.size();
    body.resize(at + available);
    DWORD read = 0;
    if (!WinHttpReadData(t.request.handle, body.data() + at, available, &read)) return body_error;
    body.resize(at + read);
    if (read == 0) break;
  }
  // WinHTTP ends a body whose connection closed early without an error.
  if (announced && body.size() != *announced) return body_error;
  return body;
}

// The consumer's side of one answer.
class AnswerHandle : public HttpAnswerSource {
 public:
  AnswerHandle(std::shared_ptr<Engine> engine, std::shared_ptr<Transfer> t)
      : engine_(std::move(engine)), t_(std::move(t)) {}

  ~AnswerHandle() override {
    if (finished_) return;
    // Dropped with its body unfinished: closing the request closes its connection.
    asio::post(engine_->pool(), [t = t_] {
      std::lock_guard lock(t->m);
      t->request = InternetHandle();
    });
  }

  asio::awaitable<HttpResult<std::string>> read_body() override {
    finished_ = true;
    HttpResult<std::string> result = co_await on_pool(MAX_ANSWER_BODY, Clock::time_point::max());
    co_return std::move(result);
  }

  // A small rest that comes promptly is read and thrown away, so the
  // connection serves the next request; otherwise it is closed.
  asio::awaitable<void> discard_body() override {
    finished_ = true;
    (void)co_await on_pool(DISCARD_LIMIT, Clock::now() + DISCARD_WAIT);
  }

 private:
  // Reads the rest on a thread of the client, by the request's deadline or
  // `until`, whichever comes first; the request is closed afterwards (a body
  // read to its end leaves the connection to the pool).
  asio::awaitable<HttpResult<std::string>> on_pool(std::uint64_t limit, Clock::time_point until) {
    auto initiation = [engine = engine_, t = t_, limit, until](auto handler) {
      asio::post(engine->pool(), [t, limit, until,
                                  parked = Parked<HttpResult<std::string>>(std::move(handler))]() mutable {
        HttpResult<std::string> body = [&] {
          std::lock_guard lock(t->m);
          if (!t->request)
            return HttpResult<std::string>(std::unexpected(HttpError{HttpErrorKind::body, std::nullopt}));
          auto result = read_rest(*t, limit, std::min(t->deadline, until));
          t->request = InternetHandle();
          return result;
        }();
        parked.resume([&] { return std::move(body); });
      });
    };
    co_return co_await await_parked<HttpResult<std::string>>(std::move(initiation));
  }

  std::shared_ptr<Engine> engine_;
  std::shared_ptr<Transfer> t_;
  bool finished_ = false;
};

struct Target {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // path and query, as given
};

std::optional<Target> crack(const std::string& url) {
  std::wstring wide = win32::to_wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) return std::nullopt;
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return std::nullopt;
  if (parts.dwHostNameLength == 0) return std::nullopt;
  Target t;
  t.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  t.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  t.port = parts.nPort;
  t.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  t.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (t.path.empty()) t.path = L"/";
  return t;
}

std::wstring header_block(const std::vector<HttpHeader>& headers) {
  std::wstring block;
  for (const auto& h : headers) block += win32::to_wide(h.name + ": " + h.value + "\r\n");
  return block;
}

// Sends the request and waits for the final answer's status and headers, on a
// thread of the client.
HttpResult<std::pair<int, std::vector<HttpHeader>>> exchange(Engine& engine, Transfer& t, const HttpRequest& r,
                                                             const Target& target) {
  auto request_error = std::unexpected(HttpError{HttpErrorKind::request, r.url});
  t.connection = InternetHandle(WinHttpConnect(engine.session(), target.host.c_str(), target.port, 0));
  if (!t.connection) return request_error;
  const wchar_t* accept[] = {L"*/*", nullptr};
  const std::wstring method = win32::to_wide(r.method);
  DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
  if (target.secure) flags |= WINHTTP_FLAG_SECURE;
  t.request = InternetHandle(WinHttpOpenRequest(t.connection.handle, method.c_str(), target.path.c_str(), nullptr,
                                                WINHTTP_NO_REFERER, accept, flags));
  if (!t.request) return request_error;
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  DWORD disabled = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_AUTHENTICATION;
  if (!WinHttpSetOption(t.request.handle, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never) ||
      !WinHttpSetOption(t.request.handle, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled))
    return request_error;
  const std::wstring headers = header_block(r.headers);
  if (!headers.empty() && !WinHttpAddRequestHeaders(t.request.handle, headers.c_str(), DWORD(-1),
                                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
    return request_error;
  const auto connect_ms = static_cast<DWORD>(engine.options().connect_timeout.count());
  if (!limit_waits(t.request.handle, t.deadline, connect_ms)) return request_error;
  const std::string body = r.body.value_or(std::string());
  const bool has_body = r.method != "GET";
  if (!WinHttpSendRequest(t.request.handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                          has_body && !body.empty() ? const_cast<char*>(body.data()) : WINHTTP_NO_REQUEST_DATA,
                          static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0))
    return request_error;
  if (!limit_waits(t.request.handle, t.deadline, connect_ms) || !WinHttpReceiveResponse(t.request.handle, nullptr))
    return request_error;

  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(t.request.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return request_error;
  size = 0;
  WinHttpQueryHeaders(t.request.handle, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  std::wstring raw(size / sizeof(wchar_t), L'\0');
  if (size > 0 && !WinHttpQueryHeaders(t.request.handle, WINHTTP_QUERY_RAW_HEADERS_CRLF,
                                       WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return request_error;
  raw.resize(size / sizeof(wchar_t));
  return std::pair{static_cast<int>(status), parse_raw_headers(narrow_header_text(raw))};
}

class WinHttpClient : public HttpClient {
 public:
  explicit WinHttpClient(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}

  ~WinHttpClient() override = default;

  asio::awaitable<HttpResult<HttpResponse>> send(HttpRequest request) override {
    for (const auto& h : request.headers)
      if (!valid_header_name(h.name) || !valid_header_value(h.value))
        co_return std::unexpected(HttpError{HttpErrorKind::builder, std::nullopt});
    auto target = crack(request.url);
    if (!target) co_return std::unexpected(HttpError{HttpErrorKind::builder, request.url});

    auto t = std::make_shared<Transfer>();
    t->url = request.url;
    t->deadline = Clock::now() + engine_->options().request_timeout;
    auto initiation = [engine = engine_, t, request = std::move(request), target = std::move(*target)](
                          auto handler) mutable {
      asio::post(engine->pool(), [engine, t, request = std::move(request), target = std::move(target),
                                  parked = Parked<HttpResult<HttpResponse>>(std::move(handler))]() mutable {
        auto answer = [&] {
          std::lock_guard lock(t->m);
          return exchange(*engine, *t, request, target);
        }();
        if (!answer) {
          std::lock_guard lock(t->m);
          t->request = InternetHandle();
        }
        parked.resume([&]() -> HttpResult<HttpResponse> {
          if (!answer) return std::unexpected(answer.error());
          return HttpResponse(answer->first, std::move(answer->second), std::make_shared<AnswerHandle>(engine, t));
        });
      });
    };
    co_return co_await await_parked<HttpResult<HttpResponse>>(std::move(initiation));
  }

 private:
  std::shared_ptr<Engine> engine_;
};

}  // namespace

Result<std::shared_ptr<HttpClient>> new_winhttp_client(const HttpClientOptions& options) {
  // The system's proxy settings (Windows 8.1 and later); the WinHTTP default
  // proxy where that mode is missing.
  InternetHandle session(
      WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session)
    session = InternetHandle(
        WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return fail("WinHttpOpen: " + win32::os_error_text(GetLastError()));
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
  WinHttpSetOption(session.handle, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  auto engine = std::make_shared<Engine>(std::move(session), options);
  return std::shared_ptr<HttpClient>(std::make_shared<WinHttpClient>(std::move(engine)));
}

}  // namespace pelmar
