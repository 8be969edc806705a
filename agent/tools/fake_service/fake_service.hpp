#pragma once
// A local stand-in for the ordering service: sign-in, stores, agent
// registration and the print-job queue, served over plain HTTP on 127.0.0.1.
// Tests start it in-process; the local demo runs it as `pelmar-fake-service`.
//
// Control surface for tests. It answers only to loopback clients that name a
// loopback host, takes POST bodies only as application/json and refuses
// OPTIONS, so a web page in a browser on this machine cannot reach it:
//   POST /__control/jobs      whole job or short form -> 201 {"id"}
//   GET  /__control/jobs      every job with its state, claimer and failure
//   GET  /__control/events    job actions {seq, action, jobId, agentToken, agentId, message, status}
//   GET  /__control/agents    registered agents, tokens included
//   GET  /__control/requests  requests as received {method, target, headers, body, status}
//   POST /__control/force     {path, status, method?, body?, contentType?, headers?, times?, delayMs?, drop?}
//   POST /__control/reset     back to the seeded state
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace pelmar::fake {

struct Account {
  std::string email;
  std::string password;
  nlohmann::json user;                 // {id, name, email}, answered as is
  std::vector<std::string> store_ids;  // empty: every store of the service
};

struct Store {
  std::string id;
  std::string tenant_id;
  std::string name;
};

struct Seed {
  std::vector<Account> accounts;
  std::vector<Store> stores;
  std::vector<nlohmann::json> jobs;  // whole jobs or short forms, see queue_job
};

// Seed file layout:
//   {"accounts": [{"email", "password", "user": {"id","name","email"}, "storeIds"?: [...]}],
//    "stores":   [{"id", "tenantId", "name"}],
//    "jobs"?:    [whole job or short form, ...]}
Result<Seed> parse_seed(std::string_view text);
Result<Seed> load_seed_file(const std::string& path);

// One agent registered through /print-agent/register.
struct Agent {
  std::string id;
  std::string name;
  std::string store_id;
  std::string tenant_id;
  std::optional<std::string> device_name;
  std::optional<std::string> os;
  std::optional<std::string> app_version;
  std::string token;
};

// One call of a job action (claim "printing", confirm "printed", "failed"),
// refused ones included; `status` is the HTTP status answered.
struct JobEvent {
  std::uint64_t seq = 0;
  std::string action;
  std::string job_id;
  std::string agent_token;             // the bearer credential as sent
  std::optional<std::string> agent_id;  // none when the token is unknown
  std::optional<std::string> message;   // the failure message of "failed"
  int status = 0;
};

// One request as it arrived.
struct RequestRecord {
  std::string method;
  std::string target;  // raw path and query, as sent
  std::multimap<std::string, std::string> headers;
  std::string body;
  int status = 0;
  int remote_port = 0;  // the client's end of the connection: one per connection
};

// An answer given instead of the normal one to the next `times` requests on
// `path` (raw or decoded form; query excluded), optionally only for `method`.
struct ForcedAnswer {
  std::string method;  // empty: any method
  std::string path;
  int status = 500;
  std::string body;  // bytes sent as is
  std::string content_type = "application/json";
  std::multimap<std::string, std::string> headers;
  int times = 1;
  std::chrono::milliseconds delay{0};  // waited before answering (cut short by stop)
  bool drop = false;  // the connection closes after the headers, the body never comes
};

// Fills a short form {storeId, tenantId, code?, id?, orderId?, customerName?,
// customerPhone?, notes?, tenantName?, storeName?, delivery?, order?} into a
// whole job with a realistic order (items, modifiers, payments, address).
// Keys of `order` replace or add to those of the generated order. `n` numbers the
// defaults (job id, order id, code).
Result<nlohmann::json> job_from_short_form(const nlohmann::json& short_form, std::uint64_t n);

class FakeService {
 public:
  explicit FakeService(Seed seed = {});
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // Keeps the service's state (sessions, agents, jobs and their outcome) in
  // `path`: read now when the file exists, else started from the seed and
  // written; rewritten whole after every change. Call before start().
  Status keep_state_in(const std::string& path);

  // Binds 127.0.0.1:port (0 = any free port) and serves on a background
  // thread until stop() or destruction.
  Status start(int port = 0);
  void stop();
  int port() const;
  std::string base_url() const;  // "http://127.0.0.1:PORT"

  // Queues a whole job (an object with `payload` and a text `storeId`; `id`
  // assigned when absent, kept verbatim otherwise) or a short form. Returns
  // the job's id; a duplicate id is refused.
  Result<std::string> queue_job(nlohmann::json job);

  void add_account(Account account);
  void add_store(Store store);
  void force(ForcedAnswer answer);
  // Back to the seeded state: seed jobs pending again; no sessions, agents,
  // events, requests or forced answers.
  void reset();

  std::vector<JobEvent> events() const;
  std::vector<RequestRecord> requests() const;
  std::vector<Agent> agents() const;
  // Current state of a job: "pending", "printing", "printed" or "failed".
  std::optional<std::string> job_state(const std::string& job_id) const;
  nlohmann::json jobs_json() const;  // every job with its state and claimer

  // Called after each answered request (for the demo's request log).
  void on_request(std::function<void(const RequestRecord&)> hook);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

nlohmann::json to_json(const JobEvent& e);
nlohmann::json to_json(const Agent& a);

}  // namespace pelmar::fake
