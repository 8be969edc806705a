#include "api/support/loopback_server.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace pelmar::test {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
using socklen_t = int;
// Windows has no close-on-exec socket flag and no MSG_NOSIGNAL, so both become 0 and OR-ing or
// passing them changes nothing.
constexpr int kCloseOnExec = 0;
constexpr int kNoSignal = 0;
// Winsock must be started before any socket call; a namespace-scope initializer does it once, when
// the program loads.
const bool kWinsock = [] {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}();
void close_socket(std::intptr_t fd) { closesocket(static_cast<Socket>(fd)); }
// WSAPoll takes the same pollfd array as poll, so the waits below share one code path.
int poll_sockets(pollfd* fds, unsigned n, int timeout_ms = -1) { return WSAPoll(fds, n, timeout_ms); }
Socket accept_connection(Socket listener) { return accept(listener, nullptr, nullptr); }
#else
using Socket = int;
constexpr int kCloseOnExec = SOCK_CLOEXEC;
// MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE, which
// would end the test process.
constexpr int kNoSignal = MSG_NOSIGNAL;
void close_socket(std::intptr_t fd) { close(static_cast<int>(fd)); }
int poll_sockets(pollfd* fds, unsigned n, int timeout_ms = -1) { return poll(fds, n, timeout_ms); }
// accept4 sets close-on-exec on the accepted socket in the same call.
Socket accept_connection(Socket listener) { return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }
// Loopback must never go through a proxy of the environment.
const bool kNoProxy = [] {
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  return true;
}();
#endif

Socket socket_of(std::intptr_t fd) { return static_cast<Socket>(fd); }

// Port 0 lets the system choose a free port; callers read the real one back with getsockname.
sockaddr_in loopback_address() {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  return addr;
}

// A datagram socket connected to itself: sending it a byte makes it readable,
// which wakes every wait of the server.
std::intptr_t make_stop_socket() {
  Socket fd = socket(AF_INET, SOCK_DGRAM | kCloseOnExec, 0);
  sockaddr_in addr = loopback_address();
  socklen_t len = sizeof addr;
  // Binding, reading back the chosen port, then connecting to that same address makes the socket
  // receive only the datagrams it sends itself.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("stop socket");
  return static_cast<std::intptr_t>(fd);
}

// Only the listed codes get their standard phrase; any other code gets "Status", which still forms
// a valid status line.
std::string_view reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// The chosen port is returned through `port`; the backlog of 64 lets many clients connect before
// the acceptor gets to them.
std::intptr_t listen_on_loopback(int& port) {
  Socket fd = socket(AF_INET, SOCK_STREAM | kCloseOnExec, 0);
  if (fd == Socket(-1)) throw std::runtime_error("socket");
#ifndef _WIN32
  // On Windows this option would let another socket take the port.
  int one = 1;
  // SO_REUSEADDR lets a port be bound again while sockets of an earlier test linger after closing.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
  sockaddr_in addr = loopback_address();
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0) {
    close_socket(static_cast<std::intptr_t>(fd));
    throw std::runtime_error("bind/listen");
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return static_cast<std::intptr_t>(fd);
}

// Waits until `fd` is readable; false once the server stops.
bool wait_readable(std::intptr_t fd, std::intptr_t stop_fd) {
  // Index 1 is the stop socket, watched by every wait.
  pollfd fds[2] = {{socket_of(fd), POLLIN, 0}, {socket_of(stop_fd), POLLIN, 0}};
  for (;;) {
    // The timeout is infinite; a failed poll, such as one interrupted by a signal, is retried.
    int r = poll_sockets(fds, 2);
    if (r < 0) continue;
    // Stop is checked first, so a stopping server quits even when data is waiting. A closed peer
    // also sets revents, so the next receive returns 0 or an error.
    if (fds[1].revents) return false;
    if (fds[0].revents) return true;
  }
}

// Returns the byte count, 0 when the peer has closed, or a negative value on error; the size is
// cast to int because Windows recv takes one.
long receive(std::intptr_t fd, char* buffer, size_t size) {
  return recv(socket_of(fd), buffer, static_cast<int>(size), 0);
}

bool write_all(std::intptr_t fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // In pieces: under Wine one blocking send of a large buffer never ends
    // once the peer has closed, where a send of a piece fails.
    const size_t piece = std::min<size_t>(bytes.size(), 1 << 16);
    // send may take fewer bytes than offered, so the loop drops only what went out. The first
    // failed send ends it with false.
    long n = send(socket_of(fd), bytes.data(), static_cast<int>(piece), kNoSignal);
    if (n <= 0) return false;
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

// Checks each header line after the request line. The first 15 characters are lowercased and
// compared with "content-length:", and stoul skips the space after the colon: "Content-Length: 12"
// gives 12. A head without the header gives 0.
size_t content_length(std::string_view head) {
  size_t pos = 0;
  while ((pos = head.find("\r\n", pos)) != std::string_view::npos) {
    pos += 2;
    std::string_view line = head.substr(pos, head.find("\r\n", pos) - pos);
    std::string lower;
    for (char c : line.substr(0, 15)) lower += char(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "content-length:") return std::stoul(std::string(line.substr(15)));
  }
  return 0;
}

}  // namespace

// For a head starting "GET /v1/x HTTP/1.1", the method is the text before the first space, "GET",
// and the target the text between the first two spaces, "/v1/x".
std::string ReceivedRequest::method() const { return head.substr(0, head.find(' ')); }

std::string ReceivedRequest::target() const {
  size_t a = head.find(' ') + 1;
  return head.substr(a, head.find(' ', a) - a);
}

// Starts after the request line and stops at the empty line that ends the head.
std::vector<std::string> ReceivedRequest::header_lines() const {
  std::vector<std::string> lines;
  size_t pos = head.find("\r\n") + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == pos) break;
    lines.push_back(head.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

// Content-Length is computed from the body and written after any extra headers, followed by the
// blank line. http_reply(204, "") gives "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n".
Reply http_reply(int status, std::string_view body, std::vector<std::string> extra_headers) {
  std::string bytes = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason(status)) + "\r\n";
  for (const auto& h : extra_headers) bytes += h + "\r\n";
  bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  bytes += body;
  return Reply{std::move(bytes)};
}

// With answer false, serve writes nothing and holds the connection open until the peer leaves.
Reply no_answer() { return Reply{"", false}; }

// The listener is created first so port_ is known before base_url. The acceptor thread starts
// last, once both sockets it uses exist.
LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = listen_on_loopback(port_);
  stop_fd_ = make_stop_socket();
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  // The byte on the stop socket is never read, so the socket stays readable and every current and
  // later wait returns false.
  const char one = 1;
  (void)!send(socket_of(stop_fd_), &one, 1, 0);
  // The acceptor is joined first so no worker can be added while the list is taken. Workers are
  // joined outside the lock because serve takes m_ itself.
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(m_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
  // Sockets close only after every thread that polls them has ended.
  close_socket(listen_fd_);
  close_socket(stop_fd_);
}

std::string LoopbackServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Returns a copy taken under the lock, so a test can read while workers keep appending.
std::vector<ReceivedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(m_);
  return requests_;
}

int LoopbackServer::connections() const {
  std::lock_guard lock(m_);
  return connections_;
}

int LoopbackServer::hangups() const {
  std::lock_guard lock(m_);
  return hangups_;
}

size_t LoopbackServer::bytes_received() const {
  std::lock_guard lock(m_);
  return bytes_;
}

// A failed accept is retried. Connections are numbered from 1 in accept order, and each worker is
// added under the lock the destructor uses to take the list.
void LoopbackServer::accept_loop() {
  while (wait_readable(listen_fd_, stop_fd_)) {
    Socket accepted = accept_connection(socket_of(listen_fd_));
    if (accepted == Socket(-1)) continue;
    const auto fd = static_cast<std::intptr_t>(accepted);
    std::lock_guard lock(m_);
    int number = ++connections_;
    workers_.emplace_back([this, fd, number] { serve(fd, number); });
  }
}

// The buffer can hold bytes of a following request sent on the same connection; they stay after
// the erase and are handled in the next turn.
void LoopbackServer::serve(std::intptr_t fd, int number) {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    size_t head_end;
    // Reads until the blank line that ends the head. A stop or a closed peer closes the socket
    // without recording a request.
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!wait_readable(fd, stop_fd_)) return close_socket(fd);
      long n = receive(fd, chunk, sizeof chunk);
      if (n <= 0) return close_socket(fd);
      buffer.append(chunk, size_t(n));
      std::lock_guard lock(m_);
      bytes_ += size_t(n);
    }
    ReceivedRequest request;
    request.head = buffer.substr(0, head_end + 4);
    request.connection = number;
    // With a head of 100 bytes including the final CRLFCRLF and a length of 20, the loop waits
    // until the buffer holds 120 bytes.
    size_t length = content_length(request.head);
    while (buffer.size() < head_end + 4 + length) {
      if (!wait_readable(fd, stop_fd_)) return close_socket(fd);
      long n = receive(fd, chunk, sizeof chunk);
      if (n <= 0) return close_socket(fd);
      buffer.append(chunk, size_t(n));
      std::lock_guard lock(m_);
      bytes_ += size_t(n);
    }
    request.body = buffer.substr(head_end + 4, length);
    buffer.erase(0, head_end + 4 + length);
    {
      std::lock_guard lock(m_);
      // The request is recorded before the handler runs, so tests see it even when no reply ever
      // comes.
      requests_.push_back(request);
    }
    Reply reply = handler_(request);
    if (reply.answer) write_all(fd, reply.bytes);
    if (!reply.later.empty()) {
      pollfd stop = {socket_of(stop_fd_), POLLIN, 0};
      // The pause is the poll timeout: 0 means it passed and the later bytes are sent. Anything
      // else means stop or error, and the connection is closed.
      if (poll_sockets(&stop, 1, int(reply.pause.count())) != 0) return close_socket(fd);
      write_all(fd, reply.later);
    }
    // Writes 16 KiB of spaces until a send fails, checking the stop socket between writes without
    // waiting. The failed send is counted as a hangup.
    if (reply.flood_after) {
      const std::string filler(16384, ' ');
      while (write_all(fd, filler)) {
        pollfd stop = {socket_of(stop_fd_), POLLIN, 0};
        if (poll_sockets(&stop, 1, 0) != 0) return close_socket(fd);
      }
      std::lock_guard lock(m_);
      ++hangups_;
      return close_socket(fd);
    }
    // Only the peer leaving is counted as a hangup; a stop ends the wait without counting.
    if (!reply.answer || reply.stall_after) {
      // Hold the connection open until the peer leaves or the server stops.
      while (wait_readable(fd, stop_fd_)) {
        if (receive(fd, chunk, sizeof chunk) <= 0) {
          std::lock_guard lock(m_);
          ++hangups_;
          break;
        }
      }
      return close_socket(fd);
    }
    // Otherwise the loop goes on to the next request on the same connection.
    if (reply.close_after) return close_socket(fd);
  }
}

// Bound without SO_REUSEADDR and never listening: connecting is refused, and
// no other socket can take the port while it is held.
RefusedAddress::RefusedAddress() {
  Socket fd = socket(AF_INET, SOCK_STREAM | kCloseOnExec, 0);
  if (fd == Socket(-1)) throw std::runtime_error("socket");
  fd_ = static_cast<std::intptr_t>(fd);
  sockaddr_in addr = loopback_address();
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close_socket(fd_);
    throw std::runtime_error("bind");
  }
  port_ = ntohs(addr.sin_port);
}

// Closing the socket releases the held port.
RefusedAddress::~RefusedAddress() { close_socket(fd_); }

std::string RefusedAddress::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace pelmar::test
