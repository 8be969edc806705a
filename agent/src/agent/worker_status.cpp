/*
 * Creates and changes the worker's status under its guard. Each setter edits the snapshot in one
 * guarded step, and readers get a copy.
 */
#include "agent/worker_status.hpp"

namespace pelmar {

WorkerStatus new_worker_status() {
  // The state shown before the first pass reports anything.
  return WorkerStatus(std::make_shared<Guarded<WorkerStatusSnapshot>>(
      WorkerStatusSnapshot{"starting", "Verificando conexão…", std::nullopt}));
}

void set_worker_state(const WorkerStatus& status, std::string state, std::string message) {
  status.state().with([&](WorkerStatusSnapshot& s) {
    s.state = std::move(state);
    s.message = std::move(message);
  });
}

void set_signed_out(const WorkerStatus& status) {
  // Unlike set_worker_state, this also forgets the last printed order.
  status.state().with([](WorkerStatusSnapshot& s) {
    s.state = "signed_out";
    s.message = "Entre na conta para conectar sua loja.";
    s.last_printed_order.reset();
  });
}

void set_last_printed_order(const WorkerStatus& status, std::string code) {
  status.state().with([&](WorkerStatusSnapshot& s) { s.last_printed_order = std::move(code); });
}

Result<WorkerStatusSnapshot> worker_status_snapshot(const WorkerStatus& status) {
  // The copy is taken inside the guard; when with yields no copy, the page gets the fixed message
  // instead.
  auto copy = status.state().with([](WorkerStatusSnapshot& s) { return s; });
  if (!copy) return fail("Não foi possível consultar o serviço de impressão.");
  return *std::move(copy);
}

}  // namespace pelmar
