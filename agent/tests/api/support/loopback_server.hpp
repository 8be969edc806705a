#pragma once
// A small HTTP/1.1 server on an ephemeral 127.0.0.1 port for the client
// tests: it records every request byte for byte, counts the connections it
// accepted and answers as each test scripts it (including never).
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pelmar::test {

struct ReceivedRequest {
  std::string head;  // request line and headers, up to and including the blank line
  std::string body;
  int connection = 0;  // 1 for the first accepted connection, …

  std::string method() const;
  std::string target() const;
  // Header lines after the request line, as sent ("Name: value").
  std::vector<std::string> header_lines() const;
};

struct Reply {
  std::string bytes;           // written as they are
  bool answer = true;          // false: keep the connection open and never answer
  bool stall_after = false;    // after writing, keep the connection open and send nothing more
  bool close_after = false;    // close the connection after writing
  std::string later{};         // written `pause` after `bytes` (a body that comes late)
  std::chrono::milliseconds pause{0};
  bool flood_after = false;    // after writing, send filler until the peer leaves (a hang-up)
};

// A complete answer with Content-Length; `extra_headers` are whole lines
// without their line ends.
Reply http_reply(int status, std::string_view body = "", std::vector<std::string> extra_headers = {});
Reply no_answer();

class LoopbackServer {
 public:
  using Handler = std::function<Reply(const ReceivedRequest&)>;
  explicit LoopbackServer(Handler handler);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string base_url() const;  // "http://127.0.0.1:<port>"
  std::vector<ReceivedRequest> requests() const;
  int connections() const;
  size_t bytes_received() const;  // over all connections, parsed or not
  // Connections held open without an answer, or flooded, that the client then closed.
  int hangups() const;

 private:
  void accept_loop();
  void serve(std::intptr_t fd, int number);

  Handler handler_;
  // Sockets (file descriptors, or Winsock handles).
  std::intptr_t listen_fd_ = -1;
  std::intptr_t stop_fd_ = -1;  // a datagram socket connected to itself, readable once stopping
  int port_ = 0;
  std::thread acceptor_;
  mutable std::mutex m_;
  std::vector<std::thread> workers_;
  std::vector<ReceivedRequest> requests_;
  int connections_ = 0;
  int hangups_ = 0;
  size_t bytes_ = 0;
};

// A base address where nothing listens, kept so for the object's lifetime.
class RefusedAddress {
 public:
  RefusedAddress();
  ~RefusedAddress();
  RefusedAddress(const RefusedAddress&) = delete;
  RefusedAddress& operator=(const RefusedAddress&) = delete;
  std::string base_url() const;

 private:
  std::intptr_t fd_ = -1;  // socket (file descriptor, or Winsock handle)
  int port_ = 0;
};

}  // namespace pelmar::test
