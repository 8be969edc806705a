#pragma once
// Queues of the private CUPS server that the integration tests create.
#include <optional>
#include <string>

namespace pelmar {

// Set by scripts/with-services; tests skip without it.
std::optional<std::string> cups_test_server();
std::string cups_capture_dir();

// A raw capture queue of its own, removed again at the end of the test.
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

// Jobs of a queue that are not finished (pending, held, processing, stopped).
int active_jobs(const std::string& queue);
// Every job the queue ever had, finished ones included.
int all_jobs(const std::string& queue);

// The captured file of a job, waiting for it to appear.
std::optional<std::string> read_captured_job(const std::string& queue, int job_id);

}  // namespace pelmar
