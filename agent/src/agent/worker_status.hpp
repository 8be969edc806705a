/*
 * Holds a state word, its message and the last printed order behind a guard, with free functions
 * to set and read them.
 */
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
  // Kept across state changes; of the setters, only set_signed_out clears it.
  std::optional<std::string> last_printed_order;
  bool operator==(const WorkerStatusSnapshot&) const = default;
};

// Built by new_worker_status on a shared_ptr to the guarded snapshot.
class WorkerStatus : public SharedState<Guarded<WorkerStatusSnapshot>> {
 public:
  using SharedState::SharedState;
};

WorkerStatus new_worker_status();
void set_worker_state(const WorkerStatus& status, std::string state, std::string message);
void set_signed_out(const WorkerStatus& status);
void set_last_printed_order(const WorkerStatus& status, std::string code);
Result<WorkerStatusSnapshot> worker_status_snapshot(const WorkerStatus& status);

}  // namespace pelmar
