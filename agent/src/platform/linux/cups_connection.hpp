#pragma once
// Connections to the CUPS server whose every request ends by a deadline, and
// the cancels that must still reach a server that did not answer them. The
// raw spooler and the driver printing on CUPS share them.
#include <cups/cups.h>

#include <chrono>
#include <optional>
#include <string>

namespace pelmar {

// Not movable: CUPS keeps its address for the time-out callback.
class CupsConnection {
 public:
  using Clock = std::chrono::steady_clock;
  CupsConnection() = default;
  CupsConnection(const CupsConnection&) = delete;
  CupsConnection& operator=(const CupsConnection&) = delete;
  ~CupsConnection() { close(); }

  // Connects to the thread's server (cupsServer(): CUPS_SERVER or the client
  // configuration) within `limit` unless already connected to it; CUPS's last
  // error says why not.
  bool open(std::chrono::milliseconds limit);
  void close();
  // The next request (or the steps of one) must be done within `limit`.
  void limit_from_now(std::chrono::milliseconds limit) { deadline_ = Clock::now() + limit; }
  // The deadline passed: a failed request was cut off rather than refused.
  bool timed_out() const { return Clock::now() >= deadline_; }
  http_t* http() const { return http_; }

 private:
  static int still_waiting(http_t* http, void* self);
  http_t* http_ = nullptr;
  std::string server_;
  Clock::time_point deadline_{};
};

// Whether the server has a queue or class of that name; none when it gave no
// answer within `limit` (CUPS's last error says why). A "/" would name an
// lpoptions instance, which is no queue of its own.
std::optional<bool> cups_queue_exists(CupsConnection& connection, const std::string& name,
                                      std::chrono::milliseconds limit);

// A request on one job, addressed by its URI.
ipp_t* new_cups_job_request(ipp_op_t operation, int job_id);

// Cancels the job within `limit`; true when the server answered (a job
// already finished or gone counts: it needs no cancel).
bool send_cups_cancel(CupsConnection& connection, int job_id, std::chrono::milliseconds limit);

// A job whose document never reached CUPS whole and whose cancel found no
// server to answer it: a server that comes back must not print it, so the
// cancel is sent again before the next request that reaches the server.
void cancel_cups_job_later(int job_id);
// Sends the cancels kept for later on `connection`; false when the server
// still does not answer (those are kept, and CUPS's last error says why).
bool retry_cups_cancels(CupsConnection& connection, std::chrono::milliseconds limit);

}  // namespace pelmar
