#pragma once
// What the print worker last reported, as the page reads it.
#include <memory>
#include <optional>
#include <string>

#include "core/guarded.hpp"
#include "core/result.hpp"

namespace pelmar {

struct WorkerStatusSnapshot {
  std::string state;
  std::string message;
  std::optional<std::string> last_printed_order;
  bool operator==(const WorkerStatusSnapshot&) const = default;
};

// Shared handle: every copy refers to the same status.
class WorkerStatus {
 public:
  explicit WorkerStatus(std::shared_ptr<Guarded<WorkerStatusSnapshot>> state) : state_(std::move(state)) {}
  Guarded<WorkerStatusSnapshot>& state() const { return *state_; }

 private:
  std::shared_ptr<Guarded<WorkerStatusSnapshot>> state_;
};

WorkerStatus new_worker_status();
void set_worker_state(const WorkerStatus& status, std::string state, std::string message);
void set_signed_out(const WorkerStatus& status);
void set_last_printed_order(const WorkerStatus& status, std::string code);
Result<WorkerStatusSnapshot> worker_status_snapshot(const WorkerStatus& status);

}  // namespace pelmar
