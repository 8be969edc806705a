// libcurl behind the transport seam. Each client owns one curl multi handle
// (and so its own connection cache) driven by one transfer thread; callers
// await on their own executor and are resumed there, so no run-time thread
// ever waits on the network.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/ascii.hpp"
#include "platform/http_client.hpp"
#include "platform/linux/linux_parts.hpp"
#include "runtime/parked_handlers.hpp"

namespace pelmar {
namespace {

class Engine;

// One request's state, shared by the transfer thread and the awaiting caller. The fields above m
// belong to the transfer thread. The fields below m are how the two sides hand over the headers,
// the body and the end.
struct Transfer {
  // Touched only by the transfer thread once submitted.
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  CURLU* address = nullptr;
  std::string url;
  int status = 0;
  std::vector<HttpHeader> headers;
  // Set by run when a discard request arrives; once steady_clock passes it, run ends the transfer
  // as aborted.
  std::chrono::steady_clock::time_point discard_until{};

  std::mutex m;  // guards what follows
  bool headers_delivered = false;
  bool done = false;
  bool discarding = false;  // the rest of the body is thrown away as it comes
  // Bytes thrown away so far; on_write compares the running total against kDiscardLimit.
  std::size_t discarded = 0;
  // The end code. finish stores CURLE_ABORTED_BY_CALLBACK for a cancel or an expired discard, so
  // body_result reports a body error even though libcurl gave CURLE_OK.
  CURLcode result = CURLE_OK;
  std::string body;
  // Resumed exactly once: by deliver_headers or by finish, whichever first sets headers_delivered.
  Parked<HttpResult<HttpResponse>> on_headers;
  Parked<HttpResult<std::string>> on_body;

  // finish has already cleaned up easy and nulled it, so a finished transfer frees only its header
  // list and URL handle here.
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
    if (address) curl_url_cleanup(address);
  }
};

// Other threads hand transfers in through three queues guarded by m_ and wake the poll with
// curl_multi_wakeup. Only run, on the transfer thread, touches the multi handle, active_ and
// discarding_.
class Engine : public std::enable_shared_from_this<Engine> {
 public:
  static Result<std::shared_ptr<Engine>> create() {
    CURLM* multi = curl_multi_init();
    if (!multi) return fail("curl_multi_init failed");
    auto engine = std::shared_ptr<Engine>(new Engine(multi));
    // A raw pointer: a shared_ptr here would let the thread keep its own Engine alive, so the
    // destructor that stops the thread would never run.
    engine->thread_ = std::thread([raw = engine.get()] { raw->run(); });
    return engine;
  }

  // Sets stop_ and wakes the poll; run then fails every transfer still active and returns. A
  // thread cannot join itself, so when the last reference drops on the transfer thread (a handler
  // resumed from finish), the thread is detached instead.
  ~Engine() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    curl_multi_wakeup(multi_);
    if (thread_.joinable()) {
      if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
      else
        thread_.join();
    }
    curl_multi_cleanup(multi_);
  }

  // The transfer enters the multi handle on run's next pass, never from the caller's thread.
  void submit(std::shared_ptr<Transfer> t) {
    {
      std::lock_guard lock(m_);
      adds_.push_back(std::move(t));
    }
    curl_multi_wakeup(multi_);
  }

  // Has effect only if the transfer is still in active_; one that has already finished is skipped
  // by run.
  void cancel(std::shared_ptr<Transfer> t) {
    {
      std::lock_guard lock(m_);
      cancels_.push_back(std::move(t));
    }
    curl_multi_wakeup(multi_);
  }

  // Starts the clock on a body being thrown away.
  void discard(std::shared_ptr<Transfer> t) {
    {
      std::lock_guard lock(m_);
      discards_.push_back(std::move(t));
    }
    curl_multi_wakeup(multi_);
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user);
  static size_t on_write(char* data, size_t size, size_t count, void* user);

 private:
  explicit Engine(CURLM* multi) : multi_(multi) {}

  void run();
  void finish(const std::shared_ptr<Transfer>& t, CURLcode code, bool aborted);
  void deliver_headers(Transfer& t);

  CURLM* multi_;
  std::thread thread_;
  std::mutex m_;
  bool stop_ = false;
  // Each pass of run swaps these out whole under m_, so callers never wait on network work.
  std::vector<std::shared_ptr<Transfer>> adds_, cancels_, discards_;
  // Holding the shared_ptr keeps each Transfer alive while libcurl may still call into it through
  // the raw user pointers.
  std::map<CURL*, std::shared_ptr<Transfer>> active_;  // transfer thread only
  std::vector<std::shared_ptr<Transfer>> discarding_;  // transfer thread only
  friend class AnswerHandle;
};

// The consumer's side of one answer. Dropping it before the transfer has
// finished ends the transfer, so an unread body is never waited for.
class AnswerHandle : public HttpAnswerSource {
 public:
  AnswerHandle(std::shared_ptr<Engine> engine, std::shared_ptr<Transfer> t)
      : engine_(std::move(engine)), t_(std::move(t)) {}
  // The done check races harmlessly with the end of the transfer: if it finishes first, run finds
  // it gone from active_ and ignores the cancel.
  ~AnswerHandle() override {
    bool finished;
    {
      std::lock_guard lock(t_->m);
      finished = t_->done;
    }
    if (!finished) engine_->cancel(t_);
  }

  asio::awaitable<HttpResult<std::string>> read_body() override { return body_end(false); }

  asio::awaitable<void> discard_body() override {
    auto end = body_end(true);
    [[maybe_unused]] auto thrown_away = co_await std::move(end);
  }

  // Called with the transfer's lock held.
  static HttpResult<std::string> body_result(Transfer& t) {
    if (t.result != CURLE_OK) return std::unexpected(HttpError{HttpErrorKind::body, std::nullopt});
    return std::move(t.body);
  }

 private:
  // Completes when the transfer has ended, with the body unless it is thrown away.
  asio::awaitable<HttpResult<std::string>> body_end(bool discard) {
    // Named, not a temporary of the co_await expression: GCC 12 destroys
    // such temporaries twice.
    auto initiation = [engine = engine_, t = t_, discard](auto handler) {
      // Runs under t->m when awaited. The discard flag is set before done is checked, so from now
      // on on_write counts instead of appending, and any buffered body is dropped. A finished
      // transfer resumes the handler at once; otherwise finish resumes it later. engine->discard
      // is called only after unlocking.
      Parked<HttpResult<std::string>> parked(std::move(handler));
      std::unique_lock lock(t->m);
      if (discard) {
        t->discarding = true;
        t->body.clear();
      }
      if (t->done) {
        auto r = body_result(*t);
        lock.unlock();
        parked.resume([&] { return std::move(r); });
      } else {
        t->on_body = std::move(parked);
        lock.unlock();
        if (discard) engine->discard(t);
      }
    };
    co_return co_await await_parked<HttpResult<std::string>>(std::move(initiation));
  }

  std::shared_ptr<Engine> engine_;
  std::shared_ptr<Transfer> t_;
};

// libcurl calls this on the transfer thread once per header line, including each status line and
// the blank line closing a block. For "HTTP/1.1 204 No Content\r\n", sp is 8, digits 9..11 give
// 204. A non-digit there leaves status 0.
size_t Engine::on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new answer begins (an interim 1xx may come first).
    t->headers.clear();
    t->status = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos && sp + 3 < line.size()) {
      int code = 0;
      for (size_t i = sp + 1; i < sp + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') return n;
        code = code * 10 + (line[i] - '0');
      }
      t->status = code;
    }
  } else if (line == "\r\n" || line == "\n") {
    // Only a final block (status >= 200) is delivered; a 1xx block ends here unused, and the next
    // status line resets it. The engine comes from CURLOPT_PRIVATE, set in run.
    if (t->status >= 200) {
      CURL* easy = t->easy;
      Engine* engine = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, reinterpret_cast<char**>(&engine));
      if (engine) engine->deliver_headers(*t);
    }
  } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    if (!t->headers.empty()) {
      auto more = trim_http_ows(line);
      if (!more.empty()) {
        t->headers.back().value += ' ';
        t->headers.back().value += more;
      }
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->headers.push_back(
        HttpHeader{std::string(line.substr(0, colon)), std::string(trim_http_ows(line.substr(colon + 1))), false});
  }
  return n;
}

// Taking less than the whole chunk ends the transfer: a body past the limit
// is a body error, and a thrown-away body past its limit closes the connection.
size_t Engine::on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::lock_guard lock(t->m);
  if (t->discarding) {
    t->discarded += n;
    return t->discarded <= kDiscardLimit ? n : 0;
  }
  if (n > kMaxAnswerBody - t->body.size()) return 0;
  t->body.append(data, n);
  return n;
}

// Runs inside on_header. The Transfer is looked up in active_ to get a shared_ptr for the
// AnswerHandle. headers_delivered makes a later finish skip headers, and the handler is resumed
// outside the lock.
void Engine::deliver_headers(Transfer& t) {
  std::shared_ptr<Transfer> shared = active_.at(t.easy);
  Parked<HttpResult<HttpResponse>> waiting;
  {
    std::lock_guard lock(t.m);
    if (t.headers_delivered) return;
    t.headers_delivered = true;
    waiting = std::move(t.on_headers);
  }
  waiting.resume([&] {
    return HttpResponse(t.status, t.headers, std::make_shared<AnswerHandle>(shared_from_this(), shared));
  });
}

// Removing and cleaning up the easy handle first stops further callbacks; the null easy then marks
// the transfer ended for run and AnswerHandle. Headers still owed succeed only for a clean end
// with a final status; a refused connection, leaving status 0, gets a request error carrying the
// URL. Handlers resume outside the lock.
void Engine::finish(const std::shared_ptr<Transfer>& t, CURLcode code, bool aborted) {
  curl_multi_remove_handle(multi_, t->easy);
  curl_easy_cleanup(t->easy);
  t->easy = nullptr;
  Parked<HttpResult<HttpResponse>> on_headers;
  Parked<HttpResult<std::string>> on_body;
  HttpResult<std::string> body_result = std::string();
  bool headers_now = false;
  {
    std::lock_guard lock(t->m);
    t->done = true;
    t->result = aborted ? CURLE_ABORTED_BY_CALLBACK : code;
    if (!t->headers_delivered) {
      t->headers_delivered = true;
      on_headers = std::move(t->on_headers);
      headers_now = code == CURLE_OK && !aborted && t->status >= 200;
    } else if (t->on_body) {
      on_body = std::move(t->on_body);
      body_result = AnswerHandle::body_result(*t);
    }
  }
  on_headers.resume([&]() -> HttpResult<HttpResponse> {
    if (headers_now)
      return HttpResponse(t->status, t->headers, std::make_shared<AnswerHandle>(shared_from_this(), t));
    return std::unexpected(HttpError{HttpErrorKind::request, t->url});
  });
  on_body.resume([&] { return std::move(body_result); });
}

// Each pass applies queued adds, then cancels, then discards, so a cancel queued together with its
// submit still finds the transfer in active_. It then drives libcurl, reaps finished transfers,
// expires discards and polls.
void Engine::run() {
  for (;;) {
    std::vector<std::shared_ptr<Transfer>> adds, cancels, discards;
    bool stopping;
    {
      std::lock_guard lock(m_);
      adds.swap(adds_);
      cancels.swap(cancels_);
      discards.swap(discards_);
      stopping = stop_;
    }
    for (auto& t : adds) {
      curl_easy_setopt(t->easy, CURLOPT_PRIVATE, this);
      if (curl_multi_add_handle(multi_, t->easy) != CURLM_OK) {
        finish(t, CURLE_FAILED_INIT, false);
        continue;
      }
      active_.emplace(t->easy, t);
    }
    for (auto& t : cancels) {
      if (!t->easy) continue;
      auto it = active_.find(t->easy);
      if (it == active_.end()) continue;
      active_.erase(it);
      finish(t, CURLE_OK, true);
    }
    for (auto& t : discards) {
      if (!t->easy || !active_.contains(t->easy)) continue;
      t->discard_until = std::chrono::steady_clock::now() + kDiscardWait;
      discarding_.push_back(std::move(t));
    }
    // Checked after the queues are applied, so transfers submitted before destruction are still
    // failed below rather than left waiting.
    if (stopping) break;
    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = active_.find(msg->easy_handle);
      if (it == active_.end()) continue;
      auto t = it->second;
      CURLcode code = msg->data.result;
      active_.erase(it);
      finish(t, code, false);
    }
    // A thrown-away body that is slow to come ends here, with its connection.
    auto wait = std::chrono::milliseconds(1000);
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(discarding_, [&](const std::shared_ptr<Transfer>& t) {
      if (!t->easy) return true;  // ended
      if (t->discard_until > now) {
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(t->discard_until - now));
        return false;
      }
      active_.erase(t->easy);
      finish(t, CURLE_OK, true);
      return true;
    });
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
  // The client is going away: whoever still waits learns that nothing came.
  auto left = std::move(active_);
  for (auto& [easy, t] : left) finish(t, CURLE_ABORTED_BY_CALLBACK, false);
}

// curl_global_init runs once per process, and its result is kept so every later client creation
// sees the same failure.
std::once_flag global_once;
CURLcode global_status = CURLE_OK;

class CurlHttpClient : public HttpClient {
 public:
  CurlHttpClient(std::shared_ptr<Engine> engine, HttpClientOptions options)
      : engine_(std::move(engine)), options_(options) {}

  // The handler goes into on_headers before submit, because once submitted the transfer thread may
  // resume it at any moment. A build failure returns before anything reaches the engine.
  asio::awaitable<HttpResult<HttpResponse>> send(HttpRequest request) override {
    auto t = build(request);
    if (!t) co_return std::unexpected(t.error());
    // A named initiation: see AnswerHandle::read_body.
    auto initiation = [engine = engine_, t = std::move(*t)](auto handler) mutable {
      t->on_headers = Parked<HttpResult<HttpResponse>>(std::move(handler));
      engine->submit(std::move(t));
    };
    co_return co_await await_parked<HttpResult<HttpResponse>>(std::move(initiation));
  }

 private:
  // Checks run in order: URL parse, http/https scheme, then each header. A bad URL or a failed
  // easy init carries the URL; a bad header carries none. A partly built Transfer frees itself
  // through its destructor.
  HttpResult<std::shared_ptr<Transfer>> build(const HttpRequest& request) const {
    auto t = std::make_shared<Transfer>();
    t->url = request.url;
    auto bad_url = std::unexpected(HttpError{HttpErrorKind::builder, request.url});
    t->address = curl_url();
    if (!t->address || curl_url_set(t->address, CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK)
      return bad_url;
    char* scheme = nullptr;
    if (curl_url_get(t->address, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return bad_url;
    std::string_view s(scheme);
    bool web = s == "http" || s == "https";
    curl_free(scheme);
    if (!web) return bad_url;

    for (const auto& h : request.headers) {
      if (!valid_header_name(h.name) || !valid_header_value(h.value))
        return std::unexpected(HttpError{HttpErrorKind::builder, std::nullopt});
      t->header_list = curl_slist_append(t->header_list, (h.name + ": " + h.value).c_str());
    }
    // libcurl would add these on its own for a POST; the agent sends neither.
    t->header_list = curl_slist_append(t->header_list, "Expect:");
    bool has_content_type = false;
    // Case-insensitive, so a caller's "content-type" also keeps the empty override out.
    for (const auto& h : request.headers) has_content_type |= ascii_iequal(h.name, "Content-Type");
    if (!has_content_type) t->header_list = curl_slist_append(t->header_list, "Content-Type:");

    t->easy = curl_easy_init();
    if (!t->easy) return std::unexpected(HttpError{HttpErrorKind::builder, request.url});
    CURL* e = t->easy;
    // The easy handle reads the parsed URL handle, which the Transfer keeps alive alongside it.
    curl_easy_setopt(e, CURLOPT_CURLU, t->address);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // A 3xx answer reaches the caller as it is.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // A proxy's answer to CONNECT is not the service's answer.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // The request timeout covers the whole transfer, body included. In libcurl a zero means no
    // limit.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(options_.connect_timeout.count()));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(options_.request_timeout.count()));
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Engine::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Engine::on_write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    // GET uses HTTPGET; any other method goes out with POST body handling, and CUSTOMREQUEST
    // replaces the method word for non-POST methods. A missing body sends zero bytes. The size is
    // set before COPYPOSTFIELDS, which copies that many bytes, so the request need not outlive
    // send.
    if (request.method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
      if (request.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      const std::string& body = request.body ? *request.body : std::string();
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
      curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, body.c_str());
    }
    return t;
  }

  std::shared_ptr<Engine> engine_;
  HttpClientOptions options_;
};

}  // namespace

// Checks libcurl's global setup and TLS support before starting an engine; each client gets its
// own engine, thread and connection cache.
Result<std::shared_ptr<HttpClient>> new_curl_http_client(const HttpClientOptions& options) {
  std::call_once(global_once, [] { global_status = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_status != CURLE_OK) return fail(curl_easy_strerror(global_status));
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!info || !(info->features & CURL_VERSION_SSL)) return fail("libcurl was built without TLS support");
  auto engine = Engine::create();
  if (!engine) return fail(engine.error());
  return std::shared_ptr<HttpClient>(std::make_shared<CurlHttpClient>(std::move(*engine), options));
}

}  // namespace pelmar
