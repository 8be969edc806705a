#pragma once
// Connections to the CUPS server whose every request ends by a deadline, and
// the life of one job of one document on it: created, its document sent and
// answered for, watched, or cancelled (also when the server did not answer
// the cancel). The raw spooler and the driver printing on CUPS share them.
#include <cups/cups.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/linux_parts.hpp"

namespace pelmar {

// Why a step on the print server failed: a CUPS status (or kCupsTimeoutCode
// when a request was left unanswered past its limit) and its text.
struct CupsFailure {
  std::uint32_t code = 0;
  std::string message;
};
// Numbered as the Windows error it stands for (ERROR_TIMEOUT).
inline constexpr std::uint32_t kCupsTimeoutCode = 1460;

// Not movable: CUPS keeps its address for the time-out callback.
class CupsConnection {
 public:
  using Clock = std::chrono::steady_clock;
  CupsConnection() = default;
  CupsConnection(const CupsConnection&) = delete;
  CupsConnection& operator=(const CupsConnection&) = delete;
  ~CupsConnection() { close(); }

  // Connects to the thread's server (cupsServer(): CUPS_SERVER or the client
  // configuration) within `limit` unless already connected to it and the
  // server has not closed the connection since (it restarted, or dropped an
  // idle client); failure() says why not.
  bool open(std::chrono::milliseconds limit);
  void close();
  // The next request (or the steps of one) must be done within `limit`.
  void limit_from_now(std::chrono::milliseconds limit) { deadline_ = Clock::now() + limit; }
  // The deadline passed: a failed request was cut off rather than refused.
  bool timed_out() const { return Clock::now() >= deadline_; }
  // Connected, and the server has not closed the connection while it was
  // between requests.
  bool still_open() const;
  http_t* http() const { return http_; }
  // Why the last connection or request failed. CUPS's own last error is
  // taken only when CUPS read an answer: when the connection broke or was
  // never made, CUPS may leave it as an earlier request set it.
  CupsFailure failure() const;

 private:
  static int still_waiting(http_t* http, void* self);
  http_t* http_ = nullptr;
  std::string server_;
  std::optional<CupsFailure> closed_because_;  // why the connection ended or was never made
  Clock::time_point deadline_{};
};

// The connection each thread keeps, as CUPS keeps its default one but with
// the time limits: made when the thread has none. A printer handle takes it
// while it is open and gives it back when it is closed; a thread whose kept
// connection is taken gets a new one.
CupsConnection& thread_cups_connection();
std::unique_ptr<CupsConnection> take_thread_cups_connection();
// Kept for the calling thread when it has none and the connection is between
// requests; closed otherwise.
void keep_thread_cups_connection(std::unique_ptr<CupsConnection> connection);

// Whether the server has a queue or class of that name; none when it gave no
// answer within `limit` (the connection's failure() says why). A "/" would
// name an lpoptions instance, which is no queue of its own.
std::optional<bool> cups_queue_exists(CupsConnection& connection, const std::string& name,
                                      std::chrono::milliseconds limit);

// A job on the server. Its uuid tells it from a job that gets the same number
// after the server lost it in a crash; empty when the server did not say.
struct CupsJob {
  int id = 0;
  std::string uuid;
};

// Creates a job for one document on `queue` and asks for its uuid, each
// within the look-up limit.
std::expected<CupsJob, CupsFailure> create_cups_job(CupsConnection& connection, const std::string& queue,
                                                    const std::string& title, int option_count,
                                                    cups_option_t* options, std::chrono::milliseconds limit);

// Reads the server's answer to the document sent on `connection`
// (cupsStartDocument, cupsWriteRequestData). Success only when an answer was
// read and says so: cupsFinishDocument reports the last error of the request
// before it when the connection breaks before the answer.
std::expected<void, CupsFailure> finish_cups_document(CupsConnection& connection, const std::string& queue);

struct CupsWatchFailure {
  CupsFailure failure;
  bool job_ended = false;  // cancelled, aborted or lost by the server: there is nothing to cancel
};

// Watches a job whose document the server answered for, for a short while:
// held or stopped, cancelled or aborted is a failure. Done, or still queued
// or printing when the watch ends, is handed over. A server that stops
// answering is waited for up to the document's limit: back again, a job it
// still holds is watched on, and a job it no longer knows (a crash loses the
// jobs not yet written to its spool, and their numbers go to new jobs) is a
// failure; not back in time, the job counts as handed over.
std::expected<void, CupsWatchFailure> watch_cups_job(CupsConnection& connection, const CupsJob& job,
                                                     const CupsTimeLimits& limits);

// Cancels the job within `limit`; true when the server answered (a job
// already finished or gone, or whose number now belongs to another job,
// needs no cancel).
bool send_cups_cancel(CupsConnection& connection, const CupsJob& job, std::chrono::milliseconds limit);

// Cancels a job whose document never reached the server whole, or that must
// not print, on a connection of its own (the job's may be in the middle of a
// request that failed). When no server answers, the cancel is sent again
// before the next request that reaches the server, so that a server that
// comes back never prints it.
void cancel_cups_job(const CupsJob& job, std::chrono::milliseconds limit);
// Sends the cancels kept for later on `connection`; false when the server
// still does not answer (those are kept, and the connection's failure() says why).
bool retry_cups_cancels(CupsConnection& connection, std::chrono::milliseconds limit);

}  // namespace pelmar
