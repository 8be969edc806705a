/*
 * Checks the worker status store: its starting value, how the two ways of signing out treat the
 * last printed order, and what a status marked damaged does.
 */
#include "agent/worker_status.hpp"

#include <gtest/gtest.h>

namespace pelmar {
namespace {

TEST(WorkerStatus, StartsAndKeepsLastOrderAcrossStates) {
  auto status = new_worker_status();
  EXPECT_EQ(*worker_status_snapshot(status),
            (WorkerStatusSnapshot{"starting", "Verificando conexão…", std::nullopt}));
  set_last_printed_order(status, "1042");
  set_worker_state(status, "signed_out", "Entre na conta para conectar sua loja.");
  EXPECT_EQ(worker_status_snapshot(status)->last_printed_order, "1042");
  // set_signed_out, unlike setting the signed_out state by hand, also clears the last printed
  // order.
  set_signed_out(status);
  EXPECT_EQ(*worker_status_snapshot(status),
            (WorkerStatusSnapshot{"signed_out", "Entre na conta para conectar sua loja.", std::nullopt}));
}

TEST(WorkerStatus, DamagedStatusSkipsUpdatesAndRefusesReads) {
  auto status = new_worker_status();
  status.state().mark_damaged();
  set_worker_state(status, "ready", "Pronto para imprimir.");
  auto snap = worker_status_snapshot(status);
  ASSERT_FALSE(snap);
  EXPECT_EQ(snap.error(), "Não foi possível consultar o serviço de impressão.");
}

}  // namespace
}  // namespace pelmar
