#include "api/support/loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace pelmar::test {
namespace {

// Loopback must never go through a proxy of the environment.
const bool kNoProxy = [] {
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  return true;
}();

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

int listen_on_loopback(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0) {
    close(fd);
    throw std::runtime_error("bind/listen");
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// Waits until `fd` is readable; false once the server stops.
bool wait_readable(int fd, int stop_fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    int r = poll(fds, 2, -1);
    if (r < 0) continue;
    if (fds[1].revents) return false;
    if (fds[0].revents) return true;
  }
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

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

std::string ReceivedRequest::method() const { return head.substr(0, head.find(' ')); }

std::string ReceivedRequest::target() const {
  size_t a = head.find(' ') + 1;
  return head.substr(a, head.find(' ', a) - a);
}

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

Reply http_reply(int status, std::string_view body, std::vector<std::string> extra_headers) {
  std::string bytes = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason(status)) + "\r\n";
  for (const auto& h : extra_headers) bytes += h + "\r\n";
  bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  bytes += body;
  return Reply{std::move(bytes)};
}

Reply no_answer() { return Reply{"", false}; }

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = listen_on_loopback(port_);
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  uint64_t one = 1;
  (void)!write(stop_fd_, &one, sizeof one);
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(m_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
  close(listen_fd_);
  close(stop_fd_);
}

std::string LoopbackServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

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

void LoopbackServer::accept_loop() {
  while (wait_readable(listen_fd_, stop_fd_)) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(m_);
    int number = ++connections_;
    workers_.emplace_back([this, fd, number] { serve(fd, number); });
  }
}

void LoopbackServer::serve(int fd, int number) {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!wait_readable(fd, stop_fd_)) return (void)close(fd);
      ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return (void)close(fd);
      buffer.append(chunk, size_t(n));
      std::lock_guard lock(m_);
      bytes_ += size_t(n);
    }
    ReceivedRequest request;
    request.head = buffer.substr(0, head_end + 4);
    request.connection = number;
    size_t length = content_length(request.head);
    while (buffer.size() < head_end + 4 + length) {
      if (!wait_readable(fd, stop_fd_)) return (void)close(fd);
      ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return (void)close(fd);
      buffer.append(chunk, size_t(n));
      std::lock_guard lock(m_);
      bytes_ += size_t(n);
    }
    request.body = buffer.substr(head_end + 4, length);
    buffer.erase(0, head_end + 4 + length);
    {
      std::lock_guard lock(m_);
      requests_.push_back(request);
    }
    Reply reply = handler_(request);
    if (reply.answer) write_all(fd, reply.bytes);
    if (!reply.later.empty()) {
      pollfd stop = {stop_fd_, POLLIN, 0};
      if (poll(&stop, 1, int(reply.pause.count())) != 0) return (void)close(fd);
      write_all(fd, reply.later);
    }
    if (reply.flood_after) {
      const std::string filler(16384, ' ');
      while (write_all(fd, filler)) {
        pollfd stop = {stop_fd_, POLLIN, 0};
        if (poll(&stop, 1, 0) != 0) return (void)close(fd);
      }
      std::lock_guard lock(m_);
      ++hangups_;
      return (void)close(fd);
    }
    if (!reply.answer || reply.stall_after) {
      // Hold the connection open until the peer leaves or the server stops.
      while (wait_readable(fd, stop_fd_)) {
        if (recv(fd, chunk, sizeof chunk, 0) <= 0) {
          std::lock_guard lock(m_);
          ++hangups_;
          break;
        }
      }
      return (void)close(fd);
    }
    if (reply.close_after) return (void)close(fd);
  }
}

// Bound without SO_REUSEADDR and never listening: connecting is refused, and
// no other socket can take the port while it is held.
RefusedAddress::RefusedAddress() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd_ >= 0) close(fd_);
    throw std::runtime_error("bind");
  }
  port_ = ntohs(addr.sin_port);
}

RefusedAddress::~RefusedAddress() { close(fd_); }

std::string RefusedAddress::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace pelmar::test
