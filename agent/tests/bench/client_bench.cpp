// Requests per second of the API client on loopback: the worker's way (one
// client, its connection kept) against a new client for every request.
#include <benchmark/benchmark.h>

#include "api/client.hpp"
#include "api/support/client_fixtures.hpp"
#include "api/support/loopback_server.hpp"

namespace pelmar {
namespace {

// One server serves the whole process; it is built on the first call and shared by both
// benchmarks. Any request for "/api/v1/jobs" gets 200 with the jobs_json("42") body, whatever its
// method. Every other target gets 204.
test::LoopbackServer& server() {
  static test::LoopbackServer s([](const test::ReceivedRequest& r) {
    if (r.target() == "/api/v1/jobs") return test::http_reply(200, test::jobs_json("42"));
    return test::http_reply(204);
  });
  return s;
}

void BM_OneClientKeepsItsConnection(benchmark::State& state) {
  Runtime rt(1);
  // The creation result is dereferenced unchecked, so creating the client must succeed.
  auto client = *new_api_client(make_platform().http_client, server().base_url());
  for (auto _ : state) {
    auto jobs = test::run(rt, fetch_jobs(client, "t"));
    if (!jobs) state.SkipWithError(jobs.error().c_str());
    auto claimed = test::run(rt, claim_job(client, "t", "j1"));
    if (!claimed) state.SkipWithError(claimed.error().c_str());
  }
  // Each iteration makes two requests, so items per second counts requests.
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_OneClientKeepsItsConnection)->UseRealTime();

void BM_NewClientPerRequest(benchmark::State& state) {
  Runtime rt(1);
  for (auto _ : state) {
    // Each request goes through a client made just for it; the claim uses a second, separate
    // client.
    auto client = *new_api_client(make_platform().http_client, server().base_url());
    auto jobs = test::run(rt, fetch_jobs(client, "t"));
    if (!jobs) state.SkipWithError(jobs.error().c_str());
    auto other = *new_api_client(make_platform().http_client, server().base_url());
    auto claimed = test::run(rt, claim_job(other, "t", "j1"));
    if (!claimed) state.SkipWithError(claimed.error().c_str());
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_NewClientPerRequest)->UseRealTime();

}  // namespace
}  // namespace pelmar
