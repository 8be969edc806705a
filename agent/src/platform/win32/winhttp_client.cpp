// WinHTTP behind the transport seam, in its asynchronous mode: closing a
// request handle is the one way WinHTTP offers to end a request at once, and
// it is sound only for asynchronous requests. Every call on a client's handles
// is made from the client's own thread; WinHTTP's notifications are handed to
// that thread, so a transfer's state has one writer and needs no lock.
#include "platform/win32/win32_parts.hpp"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "core/ascii.hpp"
#include "platform/win32/win32_text.hpp"
#include "runtime/parked_handlers.hpp"

namespace pelmar {
namespace {

using Clock = std::chrono::steady_clock;

// WinHTTP's own limits apply to each step; the limits of the transport are
// kept by the client's timer. Its own limits still bound what WinHTTP keeps
// doing in the background after a request has been closed.
int winhttp_ms(std::chrono::milliseconds limit) {
  return static_cast<int>(std::clamp<long long>(limit.count(), 1, 0x7FFFFFFF));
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
      if (!more.empty() && !headers.empty()) headers.back().value += std::string(" ") + std::string(more);
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    headers.push_back(
        HttpHeader{std::string(line.substr(0, colon)), std::string(trim_http_ows(line.substr(colon + 1))), false});
  }
  return headers;
}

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

std::string lower(std::string text) {
  for (char& c : text) c = ascii_lower(c);
  return text;
}

std::optional<std::wstring> environment(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return std::nullopt;
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);
  }
}

// The proxy variables, as curl reads them: http_proxy for http addresses,
// https_proxy for https ones, each "[http://][user@]host[:port][/]"; no_proxy a
// comma-separated list of host names (each also covering its subdomains) and
// addresses, or "*". Windows names are case-insensitive, so HTTPS_PROXY and
// NO_PROXY are the same variables.
struct ProxyVariables {
  std::optional<std::wstring> http, https;
  std::vector<std::string> no_proxy;
  bool no_proxy_all = false;
};

// "host:port" of a proxy variable's value; none for an empty value or a
// scheme WinHTTP cannot speak to a proxy (it speaks plain HTTP only).
std::optional<std::wstring> proxy_server(std::wstring value) {
  const auto scheme_end = value.find(L"://");
  if (scheme_end != std::wstring::npos) {
    std::string scheme = win32::from_wide(value.substr(0, scheme_end));
    if (!ascii_iequal(scheme, "http")) return std::nullopt;
    value.erase(0, scheme_end + 3);
  }
  value = value.substr(0, value.find(L'/'));
  // Credentials are not sent (the proxy's 407 is then the answer).
  if (const auto at = value.rfind(L'@'); at != std::wstring::npos) value.erase(0, at + 1);
  if (value.empty()) return std::nullopt;
  return value;
}

ProxyVariables read_proxy_variables() {
  ProxyVariables p;
  if (auto v = environment(L"http_proxy")) p.http = proxy_server(*v);
  if (auto v = environment(L"https_proxy")) p.https = proxy_server(*v);
  if (auto v = environment(L"no_proxy")) {
    std::string list = win32::from_wide(*v);
    std::size_t at = 0;
    while (at <= list.size()) {
      auto end = list.find(',', at);
      if (end == std::string::npos) end = list.size();
      std::string entry(trim_http_ows(std::string_view(list).substr(at, end - at)));
      at = end + 1;
      while (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
      if (entry == "*") p.no_proxy_all = true;
      else if (!entry.empty()) p.no_proxy.push_back(lower(entry));
    }
  }
  return p;
}

bool bypasses_proxy(const ProxyVariables& p, std::string host) {
  if (p.no_proxy_all) return true;
  host = lower(std::move(host));
  for (const auto& entry : p.no_proxy) {
    if (host == entry) return true;
    if (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.')
      return true;
  }
  return false;
}

// The user's static proxy, for systems whose WinHTTP cannot follow the
// user's settings itself.
struct SystemProxy {
  std::wstring server;
  std::wstring bypass;
};

std::optional<SystemProxy> user_static_proxy() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return std::nullopt;
  std::optional<SystemProxy> proxy;
  if (config.lpszProxy && *config.lpszProxy)
    proxy = SystemProxy{config.lpszProxy, config.lpszProxyBypass ? config.lpszProxyBypass : L""};
  for (wchar_t* text : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass})
    if (text) GlobalFree(text);
  return proxy;
}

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

void CALLBACK on_status(HINTERNET handle, DWORD_PTR context, DWORD status, void* info, DWORD length);

// An asynchronous session with the client's TLS versions and notifications;
// none, with the thread's last error, when WinHTTP refuses it.
HINTERNET open_session(DWORD access, const wchar_t* proxy, const wchar_t* bypass) {
  HINTERNET session = WinHttpOpen(nullptr, access, proxy, bypass, WINHTTP_FLAG_ASYNC);
  if (!session) return nullptr;
  // TLS 1.3 where the system offers it; systems that do not know it refuse
  // the whole option.
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }
  const DWORD notifications = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_SEND_REQUEST |
                              WINHTTP_CALLBACK_FLAG_HANDLES;
  if (WinHttpSetStatusCallback(session, on_status, notifications, 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    win32::KeepLastError keep;
    WinHttpCloseHandle(session);
    return nullptr;
  }
  return session;
}

// The system's proxy settings, automatic configuration included (Windows
// 8.1 and later); before that, the user's static proxy or WinHTTP's default.
HINTERNET open_system_session() {
  if (HINTERNET session = open_session(WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS))
    return session;
  if (auto proxy = user_static_proxy())
    if (HINTERNET session = open_session(WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy->server.c_str(),
                                         proxy->bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : proxy->bypass.c_str()))
      return session;
  return open_session(WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS);
}

class Transfer;

// A client's sessions, one per route (the system's settings, no proxy, or a
// proxy named by the environment), each with its own connections. The route
// is a session's setting: a request's own proxy option is not honoured
// everywhere WinHTTP runs.
class Engine : public std::enable_shared_from_this<Engine> {
 public:
  Engine(HINTERNET system_session, HttpClientOptions options)
      : options_(options), proxies_(read_proxy_variables()), pool_(std::make_unique<asio::thread_pool>(1)) {
    sessions_.emplace(std::wstring(), system_session);
  }
  ~Engine() {
    for (const auto& [route, session] : sessions_)
      if (session) WinHttpCloseHandle(session);
    // The last owner may be a job of the pool itself, which cannot wait for
    // its own thread: the pool is then stopped and left to end on its own.
    if (pool_->get_executor().running_in_this_thread()) {
      pool_->stop();
      (void)pool_.release();
    } else {
      pool_->join();
    }
  }

  const HttpClientOptions& options() const { return options_; }
  asio::thread_pool::executor_type executor() { return pool_->get_executor(); }

  // Engine thread only. The session for a request to `target`: the proxy
  // variables first, then the system's settings; none when WinHTTP refuses
  // to open it.
  HINTERNET session_for(const Target& target) {
    const auto& from_variable = target.secure ? proxies_.https : proxies_.http;
    std::wstring route;
    if (bypasses_proxy(proxies_, win32::from_wide(target.host)))
      route = L"direct";
    else if (from_variable)
      route = L"proxy " + *from_variable;
    auto [at, added] = sessions_.try_emplace(route, nullptr);
    if (added)
      at->second = route == L"direct"
                       ? open_session(WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS)
                       : open_session(WINHTTP_ACCESS_TYPE_NAMED_PROXY, from_variable->c_str(), WINHTTP_NO_PROXY_BYPASS);
    return at->second;
  }

  // Engine thread only: the transfers not yet answered, ended when their
  // client goes away.
  std::set<std::shared_ptr<Transfer>> unanswered;

 private:
  HttpClientOptions options_;
  ProxyVariables proxies_;
  std::map<std::wstring, HINTERNET> sessions_;
  std::unique_ptr<asio::thread_pool> pool_;
};

// One request, from its sending until WinHTTP lets go of its handle. Every
// member is touched on the engine's thread only.
class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  Transfer(std::shared_ptr<Engine> engine, HttpRequest request, Target target)
      : engine_(std::move(engine)),
        request_(std::move(request)),
        target_(std::move(target)),
        timer_(engine_->executor()) {}

  void start(Parked<HttpResult<HttpResponse>> on_headers) {
    on_headers_ = std::move(on_headers);
    const auto now = Clock::now();
    deadline_ = now + engine_->options().request_timeout;
    engine_->unanswered.insert(shared_from_this());
    if (!open()) return fail();
    // Setting up the connection (TCP, proxy tunnel, TLS) has its own limit,
    // until WinHTTP starts writing the request.
    arm(std::min(deadline_, now + engine_->options().connect_timeout));
    const bool has_body = request_.method != "GET" && request_.body && !request_.body->empty();
    const auto size = static_cast<DWORD>(has_body ? request_.body->size() : 0);
    if (!WinHttpSendRequest(request_handle_, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            has_body ? request_.body->data() : WINHTTP_NO_REQUEST_DATA, size, size,
                            reinterpret_cast<DWORD_PTR>(this)))
      fail();
  }

  // Reads the rest of the body into memory, at most `limit` bytes, by the
  // request's deadline or `until`, whichever comes first.
  void read(std::uint64_t limit, Clock::time_point until, Parked<HttpResult<std::string>> on_body) {
    if (stage_ != Stage::answered) {
      on_body.resume([] { return body_error(); });
      return;
    }
    stage_ = Stage::reading;
    on_body_ = std::move(on_body);
    limit_ = limit;
    announced_ = content_length(request_handle_);
    if (announced_ && *announced_ > limit_) return fail();
    if (until < deadline_) arm(until);
    if (!WinHttpQueryDataAvailable(request_handle_, nullptr)) fail();
  }

  // The answer is no longer wanted (its reader may be gone mid-body with
  // its run time).
  void drop() {
    if (stage_ == Stage::answered || stage_ == Stage::reading) fail();
  }

  // The client went away with this request still waiting for its answer.
  void abandon() {
    if (stage_ == Stage::sending) fail();
  }

  asio::thread_pool::executor_type engine_executor() const { return engine_->executor(); }

  // A notification of WinHTTP, on the engine's thread.
  void on_event(DWORD status, DWORD value) {
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
      self_.reset();
      return;
    }
    if (stage_ == Stage::done) return;
    switch (status) {
      case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
        if (!connected_) {
          connected_ = true;
          arm(deadline_);
        }
        break;
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        if (!WinHttpReceiveResponse(request_handle_, nullptr)) fail();
        break;
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        answer();
        break;
      case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        if (value == 0) return finish_body();
        if (body_.size() + value > limit_) return fail();
        if (!WinHttpReadData(request_handle_, chunk_.data(),
                             static_cast<DWORD>(std::min<std::size_t>(value, chunk_.size())), nullptr))
          fail();
        break;
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        if (value == 0) return finish_body();
        if (body_.size() + value > limit_) return fail();
        body_.append(chunk_.data(), value);
        if (!WinHttpQueryDataAvailable(request_handle_, nullptr)) fail();
        break;
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        fail();
        break;
      default:
        break;
    }
  }

 private:
  enum class Stage { sending, answered, reading, done };

  static HttpResult<std::string> body_error() { return std::unexpected(HttpError{HttpErrorKind::body, std::nullopt}); }

  bool open() {
    HINTERNET session = engine_->session_for(target_);
    if (!session) return false;
    connection_handle_ = WinHttpConnect(session, target_.host.c_str(), target_.port, 0);
    if (!connection_handle_) return false;
    const wchar_t* accept[] = {L"*/*", nullptr};
    const std::wstring method = win32::to_wide(request_.method);
    DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    if (target_.secure) flags |= WINHTTP_FLAG_SECURE;
    request_handle_ = WinHttpOpenRequest(connection_handle_, method.c_str(), target_.path.c_str(), nullptr,
                                         WINHTTP_NO_REFERER, accept, flags);
    if (!request_handle_) return false;
    // WinHTTP's notifications carry the transfer from here on; it stays
    // alive until the last of them (the handle closing).
    self_ = shared_from_this();
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(this);
    if (!WinHttpSetOption(request_handle_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
      self_.reset();
      return false;
    }
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    DWORD disabled = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_AUTHENTICATION;
    const auto total = winhttp_ms(engine_->options().request_timeout);
    DWORD receive_response = static_cast<DWORD>(total);
    if (!WinHttpSetOption(request_handle_, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never) ||
        !WinHttpSetOption(request_handle_, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled) ||
        !WinHttpSetTimeouts(request_handle_, total, winhttp_ms(engine_->options().connect_timeout), total, total) ||
        !WinHttpSetOption(request_handle_, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &receive_response,
                          sizeof receive_response))
      return false;
    const std::wstring headers = header_block(request_.headers);
    return headers.empty() || WinHttpAddRequestHeaders(request_handle_, headers.c_str(), DWORD(-1),
                                                       WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
  }

  void arm(Clock::time_point at) {
    timer_.expires_at(at);
    timer_.async_wait([t = shared_from_this()](const std::error_code& ec) {
      if (ec || Clock::now() < t->timer_.expiry()) return;  // moved, or cancelled
      t->fail();
    });
  }

  void answer() {
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request_handle_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return fail();
    size = 0;
    WinHttpQueryHeaders(request_handle_, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr,
                        &size, WINHTTP_NO_HEADER_INDEX);
    std::wstring raw(size / sizeof(wchar_t), L'\0');
    if (size > 0 && !WinHttpQueryHeaders(request_handle_, WINHTTP_QUERY_RAW_HEADERS_CRLF,
                                         WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size, WINHTTP_NO_HEADER_INDEX))
      return fail();
    raw.resize(size / sizeof(wchar_t));
    stage_ = Stage::answered;
    if (!std::exchange(connected_, true)) arm(deadline_);
    engine_->unanswered.erase(shared_from_this());
    auto headers = parse_raw_headers(narrow_header_text(raw));
    std::exchange(on_headers_, {}).resume([&]() -> HttpResult<HttpResponse> {
      return HttpResponse(static_cast<int>(status), std::move(headers), make_answer());
    });
  }

  std::shared_ptr<HttpAnswerSource> make_answer();

  // The whole body has come: the connection goes back to WinHTTP's pool.
  void finish_body() {
    // WinHTTP ends a body whose connection closed early without an error.
    if (announced_ && body_.size() != *announced_) return fail();
    stage_ = Stage::done;
    close();
    std::exchange(on_body_, {}).resume([&] { return HttpResult<std::string>(std::move(body_)); });
  }

  // Ends the request where it stands (an error, a limit reached, or no one
  // wanting it): whoever waits learns of it, and the request is closed.
  void fail() {
    const Stage stage = std::exchange(stage_, Stage::done);
    if (stage == Stage::done) return;
    close();
    engine_->unanswered.erase(shared_from_this());
    std::exchange(on_headers_, {}).resume([&]() -> HttpResult<HttpResponse> {
      return std::unexpected(HttpError{HttpErrorKind::request, request_.url});
    });
    std::exchange(on_body_, {}).resume([] { return body_error(); });
  }

  // Closing the request ends what WinHTTP still does for it.
  void close() {
    timer_.cancel();
    if (request_handle_) WinHttpCloseHandle(std::exchange(request_handle_, nullptr));
    if (connection_handle_) WinHttpCloseHandle(std::exchange(connection_handle_, nullptr));
  }

  std::shared_ptr<Engine> engine_;
  HttpRequest request_;  // its body stays put until WinHTTP has sent it
  Target target_;
  asio::steady_timer timer_;
  Clock::time_point deadline_{};
  HINTERNET connection_handle_ = nullptr;
  HINTERNET request_handle_ = nullptr;
  std::shared_ptr<Transfer> self_;
  Stage stage_ = Stage::sending;
  bool connected_ = false;
  Parked<HttpResult<HttpResponse>> on_headers_;
  Parked<HttpResult<std::string>> on_body_;
  std::uint64_t limit_ = 0;
  std::optional<std::uint64_t> announced_;
  std::string body_;
  // WinHTTP writes into it until the handle closes, even after a limit.
  std::array<char, 16384> chunk_{};
};

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
  if (!context) return;
  DWORD value = 0;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      value = *static_cast<DWORD*>(info);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      value = length;
      break;
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      break;
    default:
      return;
  }
  // The transfer lives until its handle closes, the last notification; the
  // reference taken here goes with the job, so the transfer ends on its
  // engine's thread.
  auto* t = reinterpret_cast<Transfer*>(context);
  asio::post(t->engine_executor(), [t = t->shared_from_this(), status, value] { t->on_event(status, value); });
}

// The consumer's side of one answer.
class AnswerHandle : public HttpAnswerSource {
 public:
  AnswerHandle(std::shared_ptr<Engine> engine, std::shared_ptr<Transfer> t)
      : engine_(std::move(engine)), t_(std::move(t)) {}

  ~AnswerHandle() override {
    // Dropped with its body unfinished: closing the request closes its connection.
    asio::post(engine_->executor(), [t = t_] { t->drop(); });
  }

  asio::awaitable<HttpResult<std::string>> read_body() override {
    HttpResult<std::string> result = co_await read(kMaxAnswerBody, Clock::time_point::max());
    co_return std::move(result);
  }

  // A small rest that comes promptly is read and thrown away, so the
  // connection serves the next request; otherwise it is closed.
  asio::awaitable<void> discard_body() override {
    [[maybe_unused]] auto thrown_away = co_await read(kDiscardLimit, Clock::now() + kDiscardWait);
  }

 private:
  asio::awaitable<HttpResult<std::string>> read(std::uint64_t limit, Clock::time_point until) {
    auto initiation = [engine = engine_, t = t_, limit, until](auto handler) {
      asio::post(engine->executor(), [t, limit, until,
                                      parked = Parked<HttpResult<std::string>>(std::move(handler))]() mutable {
        t->read(limit, until, std::move(parked));
      });
    };
    co_return co_await await_parked<HttpResult<std::string>>(std::move(initiation));
  }

  std::shared_ptr<Engine> engine_;
  std::shared_ptr<Transfer> t_;
};

std::shared_ptr<HttpAnswerSource> Transfer::make_answer() {
  return std::make_shared<AnswerHandle>(engine_, shared_from_this());
}

class WinHttpClient : public HttpClient {
 public:
  explicit WinHttpClient(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}

  // Requests still waiting for their answer end with their client.
  ~WinHttpClient() override {
    asio::post(engine_->executor(), [engine = engine_] {
      auto waiting = engine->unanswered;
      for (const auto& t : waiting) t->abandon();
    });
  }

  asio::awaitable<HttpResult<HttpResponse>> send(HttpRequest request) override {
    for (const auto& h : request.headers)
      if (!valid_header_name(h.name) || !valid_header_value(h.value))
        co_return std::unexpected(HttpError{HttpErrorKind::builder, std::nullopt});
    auto target = crack(request.url);
    if (!target) co_return std::unexpected(HttpError{HttpErrorKind::builder, request.url});
    auto t = std::make_shared<Transfer>(engine_, std::move(request), std::move(*target));
    auto initiation = [engine = engine_, t](auto handler) {
      asio::post(engine->executor(), [t, parked = Parked<HttpResult<HttpResponse>>(std::move(handler))]() mutable {
        t->start(std::move(parked));
      });
    };
    co_return co_await await_parked<HttpResult<HttpResponse>>(std::move(initiation));
  }

 private:
  std::shared_ptr<Engine> engine_;
};

}  // namespace

Result<std::shared_ptr<HttpClient>> new_winhttp_client(const HttpClientOptions& options) {
  HINTERNET session = open_system_session();
  if (!session) return fail("WinHttpOpen: " + win32::os_error_text(GetLastError()));
  auto engine = std::make_shared<Engine>(session, options);
  return std::shared_ptr<HttpClient>(std::make_shared<WinHttpClient>(std::move(engine)));
}

}  // namespace pelmar
