#pragma once
// Queues of the private CUPS server that the integration tests create.
#include <chrono>
#include <optional>
#include <string>

namespace pelmar {

// Where the capture backend of the private server writes the jobs.
std::string cups_capture_dir();

// A raw capture queue of its own, removed again at the end of the test. Adding
// and removing it waits while a QueueListHeldStill is held by any test.
class TestQueue {
 public:
  // `lpadmin_options` go to lpadmin as they are (e.g. a PPD and its PageSize).
  explicit TestQueue(const std::string& prefix, const std::string& device_uri = {},
                     const std::string& lpadmin_options = {});
  ~TestQueue();
  TestQueue(const TestQueue&) = delete;
  TestQueue& operator=(const TestQueue&) = delete;
  const std::string& name() const { return name_; }
  bool ok() const { return ok_; }
  bool reject() const;
  // The queue holds every new job until released.
  bool hold_new_jobs() const;
  // The queue keeps accepting jobs but prints none (jobs stay pending).
  bool disable() const;

 private:
  std::string name_;
  bool ok_ = false;
};

// Holds the server's queue list still: a listing asks for its size and then
// fills it, and fails when a queue is added in between. Tests that list the
// printers hold this around the listing; tests of other processes then wait
// to add or remove their queues (the holder's own changes go ahead).
class QueueListHeldStill {
 public:
  QueueListHeldStill();
  ~QueueListHeldStill();
  QueueListHeldStill(const QueueListHeldStill&) = delete;
  QueueListHeldStill& operator=(const QueueListHeldStill&) = delete;

 private:
  int fd_ = -1;
};

// Jobs of a queue that are not finished (pending, held, processing, stopped).
int active_jobs(const std::string& queue);
// Every job the queue ever had, finished ones included.
int all_jobs(const std::string& queue);

// The captured file of a job, waiting for it to appear.
std::optional<std::string> read_captured_job(const std::string& queue, int job_id);

// The state of a job of the queue (an ipp_jstate_t), none when the server
// does not list it.
std::optional<int> job_state(const std::string& queue, int job_id);
// A job of the queue that a backend is processing, none when there is none.
std::optional<int> processing_job(const std::string& queue);

// Sends `bytes` as one raw job of its own to the queue; its number, 0 when
// the server refused it.
int submit_raw_job(const std::string& queue, const std::string& bytes);

// Adds the "slowcapture" backend to the server under `cups_test_root` (its
// CUPS_TEST_ROOT): it waits, then captures the job as the capture backend does.
bool install_slow_capture_backend(const std::string& cups_test_root);
// Its device for a queue: waits `seconds`, then writes into `dir`.
std::string slow_capture_uri(int seconds, const std::string& dir);

// A print server of the test's own (scripts/cups-test-server.sh under a fresh
// CUPS_TEST_ROOT), for tests that stop, hang or restart it: the server that
// the other tests of the run share is never touched. While it lives, this
// process (CUPS_SERVER, CUPS_TEST_ROOT, PELMAR_CUPS_OUT) and the threads it
// starts from then on use it; TestQueue and the job helpers above included.
class PrivateCupsServer {
 public:
  PrivateCupsServer();
  ~PrivateCupsServer();
  PrivateCupsServer(const PrivateCupsServer&) = delete;
  PrivateCupsServer& operator=(const PrivateCupsServer&) = delete;
  bool ok() const { return ok_; }
  // Ends the server (SIGTERM) and waits until it is gone; its jobs stay spooled.
  bool stop();
  // Starts it again on the same folder, with the jobs it kept.
  bool start();
  // Freezes it (SIGSTOP): it keeps its socket but answers nothing.
  bool hang();
  // Lets a frozen server go on (SIGCONT).
  bool resume();
  // Kills it (SIGKILL), frozen or not, and waits until it is gone: what it had
  // not yet written to its spool is lost, and it hands out the same job
  // numbers again when started.
  bool kill();
  // The file that holds the running server's process id.
  std::string pid_file() const { return root_ + "/cupsd.pid"; }
  // A capture device whose backend waits `seconds` before it takes the job.
  std::string slow_capture_uri(int seconds) const { return pelmar::slow_capture_uri(seconds, cups_capture_dir()); }

 private:
  bool script(const char* action);
  std::string root_;
  std::optional<std::string> saved_env_[3];
  bool ok_ = false;
  bool hung_ = false;
};

// Freezes the print server (SIGSTOP) as this process is about to write its
// next document to it (the server answered the job's creation and has the
// document's request, but none of its data), and tells when that whole
// document has been written (into the socket's buffer: the frozen server has
// read none of it). Only one at a time per process.
class FreezeBeforeNextDocument {
 public:
  // `pid_file` holds the server's process id (PrivateCupsServer::pid_file());
  // with `holding`, only a document whose data holds that text is frozen.
  explicit FreezeBeforeNextDocument(std::string pid_file, std::string holding = {});
  ~FreezeBeforeNextDocument();
  FreezeBeforeNextDocument(const FreezeBeforeNextDocument&) = delete;
  FreezeBeforeNextDocument& operator=(const FreezeBeforeNextDocument&) = delete;
  // True once the server was frozen and the document written, within `limit`.
  bool written(std::chrono::milliseconds limit) const;
  // Freezes nothing from now on; true when the server was frozen already.
  bool stop_waiting();
};

}  // namespace pelmar
