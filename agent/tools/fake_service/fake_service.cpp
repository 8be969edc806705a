#include "fake_service/fake_service.hpp"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

namespace pelmar::fake {
namespace {

using nlohmann::json;

// Compact output; error_handler_t::replace puts U+FFFD in place of invalid UTF-8 instead of
// throwing, so a request body holding bad bytes can still be echoed back.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

Result<json> parse_json(std::string_view text) {
  // Passing false for allow_exceptions makes a parse error return a discarded value instead of
  // throwing; the check below turns that into a failure.
  json j = json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) return fail("not valid JSON");
  return j;
}

// One generator is shared by every caller and seeded once; the mutex serializes draws because
// handlers may run on several server threads at once. Each hex digit comes from the low four bits
// of a fresh draw, so "usr_" gives a 36-character token.
std::string random_token(std::string_view prefix) {
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard lock(mu);
  static constexpr char hex[] = "0123456789abcdef";
  std::string t(prefix);
  for (int i = 0; i < 32; ++i) t += hex[rng() & 0xF];
  return t;
}

// Returns -1 for any non-hex character, so decode_segment can tell a broken escape from a valid
// one.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes one path segment; a broken escape stays as sent.
std::string decode_segment(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An escape needs two characters after the '%': "a%2Fb" decodes to "a/b", while "%zz" and a
    // trailing "%4" are copied as sent.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// "/api/v1/jobs/7/printing" gives {"api","v1","jobs","7","printing"}. "/" gives one empty segment,
// a trailing slash gives an empty last segment, and a path with no leading slash gives none. The
// views point into path, which must outlive them.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 1;
  if (path.empty() || path[0] != '/') return parts;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// ASCII-only comparison; the cast to unsigned char keeps std::tolower from receiving a negative
// value.
bool equals_ignore_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Three outcomes: a missing or null key succeeds with an empty optional, a string succeeds with
// its value, and any other type fails.
Result<std::optional<std::string>> optional_text(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return fail(std::string("`") + key + "` must be a string or null");
  return std::optional<std::string>{it->get<std::string>()};
}

Result<std::string> required_text(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return fail(std::string("`") + key + "` must be a string");
  return it->get<std::string>();
}

// A whole job is kept verbatim apart from an id given when it has none; a
// short form is filled in.
Result<json> prepare_job(json job, std::uint64_t n) {
  if (!job.is_object()) return fail("a job must be a JSON object");
  // A job without "payload" counts as a short form and is handed on with its number n.
  if (!job.contains("payload")) return job_from_short_form(job, n);
  auto store = job.find("storeId");
  if (store == job.end() || !store->is_string()) return fail("`storeId` must be a string");
  auto id = job.find("id");
  if (id == job.end()) {
    // The default id uses the caller's 1-based number, so the third job queued without an id
    // becomes "job-3".
    job["id"] = "job-" + std::to_string(n);
  } else if (!id->is_string()) {
    return fail("`id` must be a string");
  }
  return job;
}

// Only the id, name and email of `user` are copied, and each must be a string; other user keys are
// dropped. A missing `storeIds` leaves the list empty, which stores_of reads as access to every
// store.
Result<Account> read_account(const json& j) {
  if (!j.is_object()) return fail("an account must be a JSON object");
  auto email = required_text(j, "email");
  if (!email) return fail("account: " + email.error());
  auto password = required_text(j, "password");
  if (!password) return fail("account " + *email + ": " + password.error());
  Account a{*email, *password, json::object(), {}};
  auto user = j.find("user");
  if (user == j.end() || !user->is_object()) return fail("account " + *email + ": `user` must be an object");
  for (const char* key : {"id", "name", "email"}) {
    auto v = required_text(*user, key);
    if (!v) return fail("account " + *email + ": user " + v.error());
    a.user[key] = *v;
  }
  if (auto ids = j.find("storeIds"); ids != j.end()) {
    if (!ids->is_array()) return fail("account " + *email + ": `storeIds` must be an array");
    for (const auto& id : *ids) {
      if (!id.is_string()) return fail("account " + *email + ": `storeIds` must hold strings");
      a.store_ids.push_back(id.get<std::string>());
    }
  }
  return a;
}

// All three fields are read first, then the first failure is reported in the order id, tenantId,
// name.
Result<Store> read_store(const json& j) {
  if (!j.is_object()) return fail("a store must be a JSON object");
  auto id = required_text(j, "id");
  auto tenant = required_text(j, "tenantId");
  auto name = required_text(j, "name");
  for (const auto* r : {&id, &tenant, &name}) {
    if (!*r) return fail("store: " + r->error());
  }
  return Store{*id, *tenant, *name};
}

json message_body(std::string_view message) { return {{"message", message}}; }

// Strips only spaces and tabs from both ends.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A browser page sends a cross-origin POST without asking first only as
// text/plain, a form or multipart; anything else needs a preflight, which this
// service never grants.
bool is_json_body(const httplib::Request& req) {
  if (!req.has_header("Content-Type")) return false;
  std::string value = req.get_header_value("Content-Type");
  // Only the media type before any ';' counts. "Application/JSON ; charset=utf-8" trims to
  // "Application/JSON" and passes.
  std::string_view type = trimmed(std::string_view(value).substr(0, value.find(';')));
  return equals_ignore_case(type, "application/json");
}

// The address the client asked for, so that a name that some DNS points at
// 127.0.0.1 (rebinding) does not pass for this machine.
bool is_local_host(const httplib::Request& req, int port) {
  // The Host header must name the exact port: on port 8123, "localhost:8123" passes and
  // "localhost" fails. A name with no port passes only when the port is 80.
  if (!req.has_header("Host")) return false;
  std::string host = req.get_header_value("Host");
  const std::string suffix = ":" + std::to_string(port);
  for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (equals_ignore_case(host, std::string(name) + suffix)) return true;
    if (port == 80 && equals_ignore_case(host, name)) return true;  // the default port goes unnamed
  }
  return false;
}

// Reads an agent back from a saved state. The five identity fields must be strings; deviceName, os
// and appVersion may be missing or null.
Result<Agent> read_agent(const json& j) {
  if (!j.is_object()) return fail("an agent must be a JSON object");
  Agent a;
  for (auto [key, field] : {std::pair{"id", &a.id}, {"name", &a.name}, {"storeId", &a.store_id},
                            {"tenantId", &a.tenant_id}, {"token", &a.token}}) {
    auto v = required_text(j, key);
    if (!v) return fail("agent: " + v.error());
    *field = *v;
  }
  for (auto [key, field] : {std::pair{"deviceName", &a.device_name}, {"os", &a.os}, {"appVersion", &a.app_version}}) {
    auto v = optional_text(j, key);
    if (!v) return fail("agent: " + v.error());
    *field = *v;
  }
  return a;
}

}  // namespace

// Each of accounts, stores and jobs may be missing. All three are type-checked before any entry is
// read, and the first bad entry fails the whole seed.
Result<Seed> parse_seed(std::string_view text) {
  auto doc = parse_json(text);
  if (!doc) return fail("seed: " + doc.error());
  if (!doc->is_object()) return fail("seed: must be a JSON object");
  Seed seed;
  // A missing key succeeds with nullptr, which the caller tells apart from a failure by testing
  // the pointer.
  auto list = [&](const char* key) -> Result<const json*> {
    auto it = doc->find(key);
    if (it == doc->end()) return static_cast<const json*>(nullptr);
    if (!it->is_array()) return fail(std::string("seed: `") + key + "` must be an array");
    return &*it;
  };
  auto accounts = list("accounts");
  if (!accounts) return fail(accounts.error());
  auto stores = list("stores");
  if (!stores) return fail(stores.error());
  auto jobs = list("jobs");
  if (!jobs) return fail(jobs.error());
  if (*accounts) {
    for (const auto& a : **accounts) {
      auto acc = read_account(a);
      if (!acc) return fail("seed: " + acc.error());
      seed.accounts.push_back(std::move(*acc));
    }
  }
  if (*stores) {
    for (const auto& s : **stores) {
      auto st = read_store(s);
      if (!st) return fail("seed: " + st.error());
      seed.stores.push_back(std::move(*st));
    }
  }
  if (*jobs) {
    std::vector<std::string> ids;
    for (const auto& j : **jobs) {
      // Jobs are numbered by position from 1, so a job without an id gets "job-<position>". An
      // explicit "job-2" at position 1 therefore clashes with an id-less job at position 2.
      auto job = prepare_job(j, seed.jobs.size() + 1);
      if (!job) return fail("seed: job " + std::to_string(seed.jobs.size() + 1) + ": " + job.error());
      std::string id = (*job)["id"].get<std::string>();
      if (std::find(ids.begin(), ids.end(), id) != ids.end()) return fail("seed: duplicate job id " + id);
      ids.push_back(id);
      seed.jobs.push_back(std::move(*job));
    }
  }
  return seed;
}

// Reads the whole file. bad() is set only by a hard read error, so an empty file still reaches the
// parser, where it fails as invalid JSON.
Result<Seed> load_seed_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open seed file " + path);
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return fail("cannot read seed file " + path);
  return parse_seed(text.str());
}

// An agent id or message that is absent becomes JSON null.
nlohmann::json to_json(const JobEvent& e) {
  return {{"seq", e.seq},
          {"action", e.action},
          {"jobId", e.job_id},
          {"agentToken", e.agent_token},
          {"agentId", e.agent_id ? json(*e.agent_id) : json(nullptr)},
          {"message", e.message ? json(*e.message) : json(nullptr)},
          {"status", e.status}};
}

nlohmann::json to_json(const Agent& a) {
  auto opt = [](const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); };
  return {{"id", a.id},
          {"name", a.name},
          {"storeId", a.store_id},
          {"tenantId", a.tenant_id},
          {"deviceName", opt(a.device_name)},
          {"os", opt(a.os)},
          {"appVersion", opt(a.app_version)},
          {"token", a.token}};
}

// A job moves from "pending" to "printing" when an agent claims it, then to "printed" or "failed";
// claimed_by is set at the claim and kept afterwards.
struct JobEntry {
  std::string id;
  std::string store_id;
  json job;
  std::string state = "pending";
  std::optional<std::string> claimed_by;  // agent id
  std::optional<std::string> failure;
};

// Defaults to 200 with a JSON content type. A multimap lets a forced answer send one header name
// more than once.
struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json; charset=utf-8";
  std::multimap<std::string, std::string> headers;
};

struct FakeService::Impl {
  // Kept so that reset can rebuild the start state.
  Seed seed;

  // mutable so the const lookups can lock it.
  mutable std::mutex mu;
  std::condition_variable wake;  // cuts forced delays short on stop
  bool stopping = false;

  std::vector<Account> accounts;
  std::vector<Store> stores;
  std::vector<JobEntry> jobs;
  // Counts successful queues and supplies the number for the next default id. It is saved and
  // restored with the state, and only load_seed sets it back to zero.
  std::uint64_t jobs_queued = 0;
  std::map<std::string, std::string> user_sessions;  // user token -> email
  std::vector<Agent> agents;
  std::vector<JobEvent> events;
  // Gives each job event a sequence number, starting at 1 after every reset.
  std::uint64_t next_seq = 1;
  // Holds only non-control requests, in the order their answers were decided.
  std::vector<RequestRecord> requests;
  // Searched front to back; the first match wins.
  std::vector<ForcedAnswer> forced;
  // Copied out under mu and called without it.
  std::function<void(const RequestRecord&)> hook;

  std::string state_path;  // empty: nothing kept between runs
  std::mutex save_mu;      // one save at a time, so the last change is the one on disk

  httplib::Server server;
  std::thread thread;
  // Never cleared, so a FakeService can start only once.
  bool started = false;
  // Stays -1 until start has bound a port.
  int port = -1;

  // Callers hold mu.
  void load_seed() {
    accounts = seed.accounts;
    stores = seed.stores;
    jobs.clear();
    jobs_queued = 0;
    user_sessions.clear();
    agents.clear();
    events.clear();
    next_seq = 1;
    requests.clear();
    forced.clear();
    // Seed jobs are queued again with numbering from 1. Failures are discarded, so a bad or
    // duplicate seed job is simply left out.
    for (const auto& j : seed.jobs) (void)queue_locked(j);
  }

  // Prepares the job with the next number, rejects an id that is already queued, and only then
  // counts it, so a rejected job does not use up a number.
  Result<std::string> queue_locked(json job) {
    auto prepared = prepare_job(std::move(job), jobs_queued + 1);
    if (!prepared) return fail(prepared.error());
    std::string id = (*prepared)["id"].get<std::string>();
    for (const auto& e : jobs) {
      if (e.id == id) return fail("duplicate job id " + id);
    }
    ++jobs_queued;
    std::string store = (*prepared)["storeId"].get<std::string>();
    jobs.push_back(JobEntry{id, std::move(store), std::move(*prepared), "pending", std::nullopt, std::nullopt});
    return id;
  }

  // Callers hold mu.
  json state_locked() const {
    json sessions = json::object();
    for (const auto& [token, email] : user_sessions) sessions[token] = email;
    json agent_list = json::array();
    for (const auto& a : agents) agent_list.push_back(to_json(a));
    json job_list = json::array();
    for (const auto& e : jobs) {
      job_list.push_back({{"id", e.id},
                          {"storeId", e.store_id},
                          {"state", e.state},
                          {"claimedBy", e.claimed_by ? json(*e.claimed_by) : json(nullptr)},
                          {"failure", e.failure ? json(*e.failure) : json(nullptr)},
                          {"job", e.job}});
    }
    return {{"version", 1}, {"sessions", sessions}, {"agents", agent_list}, {"jobs", job_list},
            {"jobsQueued", jobs_queued}};
  }

  // Callers hold mu. Everything is checked before anything is replaced.
  Status restore_locked(const json& state) {
    if (!state.is_object()) return fail("must be a JSON object");
    auto version = state.find("version");
    // Compares the JSON value with the integer 1, so a string "1" or a missing version fails.
    if (version == state.end() || *version != 1) return fail("unknown version");
    auto sessions = state.find("sessions");
    auto agent_list = state.find("agents");
    auto job_list = state.find("jobs");
    auto queued = state.find("jobsQueued");
    if (sessions == state.end() || !sessions->is_object()) return fail("`sessions` must be an object");
    if (agent_list == state.end() || !agent_list->is_array()) return fail("`agents` must be an array");
    if (job_list == state.end() || !job_list->is_array()) return fail("`jobs` must be an array");
    // Rejects negative and fractional counts, so the get below fits std::uint64_t.
    if (queued == state.end() || !queued->is_number_unsigned()) return fail("`jobsQueued` must be a count");
    std::map<std::string, std::string> new_sessions;
    for (const auto& [token, email] : sessions->items()) {
      if (!email.is_string()) return fail("`sessions` must map tokens to e-mails");
      new_sessions[token] = email.get<std::string>();
    }
    std::vector<Agent> new_agents;
    for (const auto& a : *agent_list) {
      auto agent = read_agent(a);
      if (!agent) return fail(agent.error());
      new_agents.push_back(std::move(*agent));
    }
    std::vector<JobEntry> new_jobs;
    for (const auto& j : *job_list) {
      if (!j.is_object()) return fail("a job must be a JSON object");
      auto id = required_text(j, "id");
      auto store = required_text(j, "storeId");
      auto st = required_text(j, "state");
      auto claimed = optional_text(j, "claimedBy");
      auto failure = optional_text(j, "failure");
      for (const auto* r : {&id, &store, &st}) {
        if (!*r) return fail("job: " + r->error());
      }
      if (!claimed || !failure) return fail("job " + *id + ": " + (!claimed ? claimed.error() : failure.error()));
      // Only the four states that job_action and queue_locked produce are accepted.
      if (*st != "pending" && *st != "printing" && *st != "printed" && *st != "failed") {
        return fail("job " + *id + ": unknown state " + *st);
      }
      auto body = j.find("job");
      if (body == j.end() || !body->is_object()) return fail("job " + *id + ": `job` must be an object");
      new_jobs.push_back(JobEntry{*id, *store, *body, *st, *claimed, *failure});
    }
    // Accounts, stores, events and forced answers are left as they are; only the saved parts are
    // replaced.
    user_sessions = std::move(new_sessions);
    agents = std::move(new_agents);
    jobs = std::move(new_jobs);
    jobs_queued = queued->get<std::uint64_t>();
    return {};
  }

  // Writes the whole state beside the file and renames it into place, so the
  // file always holds one complete state.
  Status save() {
    // save_mu is always taken before mu, never the other way round. mu is released before the file
    // I/O so handlers are not blocked while the file is written, and save_mu keeps a slower older
    // save from landing after a newer one.
    std::lock_guard order(save_mu);
    std::string text;
    {
      std::lock_guard lock(mu);
      // With no path set, saving does nothing and reports success.
      if (state_path.empty()) return {};
      text = state_locked().dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    }
    const std::string temp = state_path + ".tmp";
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out << text;
      out.close();
      if (!out) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        return fail("cannot write " + temp);
      }
    }
    std::error_code ec;
    // Renaming over the existing file swaps it in one step; a failed write or rename deletes the
    // temporary file and leaves the old state in place.
    std::filesystem::rename(temp, state_path, ec);
    if (ec) {
      std::filesystem::remove(temp, ec);
      return fail("cannot replace " + state_path + ": " + ec.message());
    }
    return {};
  }

  // A failed save is only printed to stderr; the request is still answered normally.
  void save_or_say() {
    if (auto saved = save(); !saved) {
      std::string line = "pelmar-fake-service: the state was not saved: " + saved.error() + "\n";
      std::fputs(line.c_str(), stderr);
    }
  }

  // Goes from token to e-mail to the first account with that e-mail. Every login adds a new token
  // and earlier tokens stay valid.
  const Account* account_for(const std::string& token) const {
    auto it = user_sessions.find(token);
    if (it == user_sessions.end()) return nullptr;
    for (const auto& a : accounts) {
      if (a.email == it->second) return &a;
    }
    return nullptr;
  }

  const Agent* agent_for(const std::string& token) const {
    for (const auto& a : agents) {
      if (a.token == token) return &a;
    }
    return nullptr;
  }

  // An account with no store ids sees every store.
  std::vector<const Store*> stores_of(const Account& account) const {
    std::vector<const Store*> out;
    for (const auto& s : stores) {
      if (account.store_ids.empty() ||
          std::find(account.store_ids.begin(), account.store_ids.end(), s.id) != account.store_ids.end()) {
        out.push_back(&s);
      }
    }
    return out;
  }

  // Only the word "Bearer " is compared without regard to case; everything after its seven
  // characters is the token, taken as is, so "bearer abc" yields "abc".
  static std::optional<std::string> bearer(const httplib::Request& req) {
    if (!req.has_header("Authorization")) return std::nullopt;
    std::string v = req.get_header_value("Authorization");
    if (v.size() < 7 || !equals_ignore_case(std::string_view(v).substr(0, 7), "Bearer ")) return std::nullopt;
    return v.substr(7);
  }

  static Answer json_answer(int status, const json& body) { return Answer{status, dump(body), "application/json; charset=utf-8", {}}; }

  // The body is checked before mu is taken, so malformed requests never wait on the lock.
  Answer login(const httplib::Request& req) {
    auto body = parse_json(req.body);
    if (!body || !body->is_object()) return json_answer(422, message_body("Corpo inválido."));
    auto email = required_text(*body, "email");
    auto password = required_text(*body, "password");
    if (!email || !password) return json_answer(422, message_body("Informe e-mail e senha."));
    std::lock_guard lock(mu);
    for (const auto& a : accounts) {
      if (a.email == *email && a.password == *password) {
        std::string token = random_token("usr_");
        user_sessions[token] = a.email;
        return json_answer(200, {{"token", {{"type", "bearer"}, {"value", token}}}, {"user", a.user}});
      }
    }
    return json_answer(401, message_body("E-mail ou senha inválidos."));
  }

  Answer list_stores(const httplib::Request& req) {
    auto token = bearer(req);
    std::lock_guard lock(mu);
    const Account* account = token ? account_for(*token) : nullptr;
    if (!account) return json_answer(401, message_body("Não autenticado."));
    json data = json::array();
    for (const Store* s : stores_of(*account)) {
      data.push_back({{"id", s->id}, {"tenantId", s->tenant_id}, {"name", s->name}});
    }
    return json_answer(200, {{"data", data}});
  }

  // The session is checked before the body is read, so an unauthenticated request gets 401 even
  // with a bad body. The store must be one this account can see.
  Answer register_agent(const httplib::Request& req) {
    auto token = bearer(req);
    std::lock_guard lock(mu);
    const Account* account = token ? account_for(*token) : nullptr;
    if (!account) return json_answer(401, message_body("Não autenticado."));
    auto body = parse_json(req.body);
    if (!body || !body->is_object()) return json_answer(422, message_body("Corpo inválido."));
    auto store_id = required_text(*body, "storeId");
    auto name = required_text(*body, "name");
    auto device = optional_text(*body, "deviceName");
    auto os = optional_text(*body, "os");
    auto version = optional_text(*body, "appVersion");
    if (!store_id || !name || !device || !os || !version) {
      return json_answer(422, message_body("Dados do agente inválidos."));
    }
    const Store* store = nullptr;
    for (const Store* s : stores_of(*account)) {
      if (s->id == *store_id) store = s;
    }
    if (!store) return json_answer(422, message_body("Loja não encontrada."));
    // Ids come from the current count, so the third registration is "agent-3". After reset the
    // numbering starts again at "agent-1".
    Agent agent{"agent-" + std::to_string(agents.size() + 1),
                *name,
                store->id,
                store->tenant_id,
                *device,
                *os,
                *version,
                random_token("agt_")};
    // Built before the push_back below, which moves agent away.
    json answer = {{"token", {{"type", "bearer"}, {"value", agent.token}}},
                   {"agent",
                    {{"id", agent.id},
                     {"name", agent.name},
                     {"store", {{"id", store->id}, {"tenantId", store->tenant_id}, {"name", store->name}}}}}};
    agents.push_back(std::move(agent));
    return json_answer(200, answer);
  }

  // Returns the full bodies of pending jobs for the agent's own store, in queue order; claimed or
  // finished jobs drop out.
  Answer list_jobs(const httplib::Request& req) {
    auto token = bearer(req);
    std::lock_guard lock(mu);
    const Agent* agent = token ? agent_for(*token) : nullptr;
    if (!agent) return json_answer(401, message_body("Agente não autenticado."));
    json data = json::array();
    for (const auto& e : jobs) {
      if (e.state == "pending" && e.store_id == agent->store_id) data.push_back(e.job);
    }
    return json_answer(200, {{"data", data}});
  }

  // Every call records an event with its final status, even when it is rejected, and each one uses
  // a sequence number. The checks run in a fixed order: 401 for an unknown agent, 422 for a
  // failure report with no message, 404 for an unknown job, 403 for another store's job, 409 for
  // the wrong state.
  Answer job_action(const httplib::Request& req, const std::string& job_id, const std::string& action) {
    auto token = bearer(req);
    std::lock_guard lock(mu);
    JobEvent event{next_seq++, action, job_id, token.value_or(""), std::nullopt, std::nullopt, 0};
    auto finish = [&](int status, std::string_view message) {
      event.status = status;
      events.push_back(event);
      if (status == 200) return json_answer(200, {{"id", job_id}, {"status", action}});
      return json_answer(status, message_body(message));
    };
    const Agent* agent = token ? agent_for(*token) : nullptr;
    if (!agent) return finish(401, "Agente não autenticado.");
    event.agent_id = agent->id;
    if (action == "failed") {
      auto body = parse_json(req.body);
      std::optional<std::string> message;
      if (body && body->is_object()) {
        if (auto m = required_text(*body, "message")) message = *m;
      }
      if (!message) return finish(422, "Informe a mensagem da falha.");
      event.message = message;
    }
    auto it = std::find_if(jobs.begin(), jobs.end(), [&](const JobEntry& e) { return e.id == job_id; });
    if (it == jobs.end()) return finish(404, "Job não encontrado.");
    if (it->store_id != agent->store_id) return finish(403, "Job de outra loja.");
    if (action == "printing") {
      if (it->state != "pending") return finish(409, "Job já reservado.");
      it->state = "printing";
      it->claimed_by = agent->id;
      return finish(200, "");
    }
    // Confirmation and failure close a claim this agent holds.
    if (it->state != "printing" || it->claimed_by != agent->id) return finish(409, "Job não está reservado por este agente.");
    // The action becomes the new state, so "printed" and "failed" end the claim. Any later action
    // on the job gets 409.
    it->state = action;
    if (action == "failed") it->failure = event.message;
    return finish(200, "");
  }

  // Paths are matched exactly, without the query and before percent-decoding. A known path with
  // the wrong method gets 405; anything else gets 404. In "/api/v1/jobs/a%2Fb/printed" the job id
  // decodes to "a/b".
  Answer route(const httplib::Request& req, std::string_view raw_path) {
    const std::string& m = req.method;
    auto wrong_method = [] { return json_answer(405, message_body("Método não permitido.")); };
    if (raw_path == "/api/v1/print-agent/login") return m == "POST" ? login(req) : wrong_method();
    if (raw_path == "/print-agent/stores") return m == "GET" ? list_stores(req) : wrong_method();
    if (raw_path == "/print-agent/register") return m == "POST" ? register_agent(req) : wrong_method();
    if (raw_path == "/api/v1/jobs") return m == "GET" ? list_jobs(req) : wrong_method();
    auto parts = split_path(raw_path);
    if (parts.size() == 5 && parts[0] == "api" && parts[1] == "v1" && parts[2] == "jobs" && !parts[3].empty() &&
        (parts[4] == "printing" || parts[4] == "printed" || parts[4] == "failed")) {
      if (m != "POST") return wrong_method();
      return job_action(req, decode_segment(parts[3]), std::string(parts[4]));
    }
    return json_answer(404, message_body("Rota não encontrada."));
  }

  // Fields that are not given keep the defaults of ForcedAnswer. An empty method matches any
  // method.
  Result<ForcedAnswer> read_forced(const json& j) {
    if (!j.is_object()) return fail("must be a JSON object");
    ForcedAnswer f;
    auto path = required_text(j, "path");
    if (!path) return fail(path.error());
    f.path = *path;
    if (auto v = optional_text(j, "method"); !v) return fail(v.error());
    else if (*v) f.method = **v;
    auto st = j.find("status");
    if (st == j.end() || !st->is_number_integer() || st->get<int>() < 100 || st->get<int>() > 599) {
      return fail("`status` must be an HTTP status");
    }
    f.status = st->get<int>();
    if (auto v = optional_text(j, "body"); !v) return fail(v.error());
    else if (*v) f.body = **v;
    if (auto v = optional_text(j, "contentType"); !v) return fail(v.error());
    else if (*v) f.content_type = **v;
    if (auto h = j.find("headers"); h != j.end()) {
      if (!h->is_object()) return fail("`headers` must be an object");
      for (const auto& [k, v] : h->items()) {
        if (!v.is_string()) return fail("`headers` must hold strings");
        f.headers.emplace(k, v.get<std::string>());
      }
    }
    if (auto t = j.find("times"); t != j.end()) {
      if (!t->is_number_integer() || t->get<int>() < 1) return fail("`times` must be a positive integer");
      f.times = t->get<int>();
    }
    if (auto d = j.find("delayMs"); d != j.end()) {
      if (!d->is_number_integer() || d->get<long long>() < 0) return fail("`delayMs` must be a non-negative integer");
      f.delay = std::chrono::milliseconds(d->get<long long>());
    }
    if (auto d = j.find("drop"); d != j.end()) {
      if (!d->is_boolean()) return fail("`drop` must be a boolean");
      f.drop = d->get<bool>();
    }
    return f;
  }

  // Runs without mu held and works through the public FakeService methods, which lock mu
  // themselves; calling them while holding the non-recursive mutex would deadlock.
  Answer control(const httplib::Request& req, std::string_view raw_path, FakeService& self) {
    const std::string& m = req.method;
    if (raw_path == "/__control/jobs" && m == "POST") {
      auto body = parse_json(req.body);
      if (!body) return json_answer(422, message_body(body.error()));
      auto id = self.queue_job(std::move(*body));
      if (!id) return json_answer(422, message_body(id.error()));
      return json_answer(201, {{"id", *id}});
    }
    if (raw_path == "/__control/jobs" && m == "GET") return json_answer(200, {{"data", self.jobs_json()}});
    if (raw_path == "/__control/events" && m == "GET") {
      json data = json::array();
      for (const auto& e : self.events()) data.push_back(to_json(e));
      return json_answer(200, {{"data", data}});
    }
    if (raw_path == "/__control/agents" && m == "GET") {
      json data = json::array();
      for (const auto& a : self.agents()) data.push_back(to_json(a));
      return json_answer(200, {{"data", data}});
    }
    if (raw_path == "/__control/requests" && m == "GET") {
      json data = json::array();
      for (const auto& r : self.requests()) {
        json headers = json::object();
        for (const auto& [k, v] : r.headers) {
          // Repeated header names are joined with ", ", so two X-A headers "1" and "2" show as "1,
          // 2".
          headers[k] = headers.contains(k) ? headers[k].get<std::string>() + ", " + v : v;
        }
        data.push_back(
            {{"method", r.method}, {"target", r.target}, {"headers", headers}, {"body", r.body}, {"status", r.status}});
      }
      return json_answer(200, {{"data", data}});
    }
    if (raw_path == "/__control/force" && m == "POST") {
      auto body = parse_json(req.body);
      if (!body) return json_answer(422, message_body(body.error()));
      auto f = read_forced(*body);
      if (!f) return json_answer(422, message_body(f.error()));
      self.force(std::move(*f));
      return Answer{204, "", "text/plain", {}};
    }
    if (raw_path == "/__control/reset" && m == "POST") {
      self.reset();
      return Answer{204, "", "text/plain", {}};
    }
    return json_answer(404, message_body("Rota de controle não encontrada."));
  }

  // Takes the first forced answer that matches, if any.
  std::optional<ForcedAnswer> take_forced(const httplib::Request& req, std::string_view raw_path) {
    std::lock_guard lock(mu);
    for (auto it = forced.begin(); it != forced.end(); ++it) {
      if (!it->method.empty() && it->method != req.method) continue;
      // The forced path may match either the raw path or httplib's decoded req.path.
      if (it->path != raw_path && it->path != req.path) continue;
      ForcedAnswer f = *it;
      // The copy is taken before the count drops, and the loop returns right after erase, so the
      // invalidated iterator is never used again.
      if (--it->times <= 0) forced.erase(it);
      return f;
    }
    return std::nullopt;
  }

  void handle(const httplib::Request& req, httplib::Response& res, FakeService& self) {
    std::string_view target = req.target;
    // The query string is cut off before matching.
    std::string_view raw_path = target.substr(0, target.find('?'));
    Answer answer;
    bool drop = false;
    if (raw_path.starts_with("/__control/")) {
      // Test controls answer only to this machine, and never to a web page
      // open in a browser on it: no CORS, no preflight, JSON bodies only.
      if ((req.remote_addr != "127.0.0.1" && req.remote_addr != "::1") || !is_local_host(req, port)) {
        answer = json_answer(403, message_body("Somente local."));
      } else if (req.method == "OPTIONS") {
        answer = json_answer(405, message_body("Método não permitido."));
      } else if (req.method != "GET" && !is_json_body(req)) {
        answer = json_answer(415, message_body("Envie o corpo como application/json."));
      } else {
        answer = control(req, raw_path, self);
      }
    } else {
      // The status is filled in once the answer is known.
      RequestRecord record{req.method, req.target, {}, req.body, 0, req.remote_port};
      for (const auto& [k, v] : req.headers) {
        // httplib adds these itself; they were not sent by the client.
        if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
        record.headers.emplace(k, v);
      }
      if (auto f = take_forced(req, raw_path)) {
        if (f->delay.count() > 0) {
          std::unique_lock lock(mu);
          // wait_for releases mu while waiting, so other requests keep being served. stop sets
          // stopping and notifies, which ends the delay early.
          wake.wait_for(lock, f->delay, [&] { return stopping; });
        }
        // A forced answer replaces routing entirely, so the request changes no job, session or
        // agent.
        answer = Answer{f->status, f->body, f->content_type, f->headers};
        drop = f->drop;
      } else {
        answer = route(req, raw_path);
      }
      record.status = answer.status;
      std::function<void(const RequestRecord&)> h;
      {
        std::lock_guard lock(mu);
        // The hook is copied out and called after mu is released, so it may call FakeService
        // methods without deadlocking.
        requests.push_back(record);
        h = hook;
      }
      if (h) h(record);
    }
    // On disk before the client hears the answer.
    if (req.method != "GET") save_or_say();
    res.status = answer.status;
    for (const auto& [k, v] : answer.headers) res.set_header(k, v);
    if (drop) {
      // A provider that fails before writing anything: httplib has sent the
      // headers and closes the connection.
      res.set_content_provider(std::max<std::size_t>(answer.body.size(), 1), answer.content_type,
                               [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    } else if (answer.status != 204) {
      res.set_content(answer.body, answer.content_type);
    }
  }
};

// load_seed expects mu to be held, so the constructor takes it even though no other thread exists
// yet.
FakeService::FakeService(Seed seed) : impl_(std::make_unique<Impl>()) {
  impl_->seed = std::move(seed);
  std::lock_guard lock(impl_->mu);
  impl_->load_seed();
}

FakeService::~FakeService() { stop(); }

Status FakeService::start(int port) {
  Impl& d = *impl_;
  // The HTTP server cannot be started a second time.
  if (d.started) return fail("already started");
  d.started = true;
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res, *this); };
  d.server.Get(".*", handler);
  d.server.Post(".*", handler);
  d.server.Put(".*", handler);
  d.server.Patch(".*", handler);
  d.server.Delete(".*", handler);
  d.server.Options(".*", handler);
  // httplib closes a connection after 5 requests; a real service keeps one
  // for many (nginx: 1000), and the agent's connection reuse depends on it.
  d.server.set_keep_alive_max_count(1000);
  // httplib sends an answer's headers and its body in two writes; with Nagle
  // on, the body waits for the client's delayed ACK of the headers (~40 ms
  // per request). Set on the listening socket, accepted ones inherit it.
  d.server.set_tcp_nodelay(true);
  // Port 0 lets the system pick a free port, which port() then reports. The server listens only on
  // the loopback address.
  int bound = port == 0 ? d.server.bind_to_any_port("127.0.0.1") : (d.server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound < 0) return fail("cannot listen on 127.0.0.1:" + std::to_string(port));
  d.port = bound;
  {
    std::lock_guard lock(d.mu);
    d.stopping = false;
  }
  // The thread uses Impl by reference; stop, which the destructor calls, joins it before Impl is
  // freed.
  d.thread = std::thread([&d] { d.server.listen_after_bind(); });
  // stop() only takes effect once the server loop runs.
  while (!d.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return {};
}

// Returns at once if start never ran or stop already joined the thread. stopping is set before the
// notify so a waiting forced delay sees it.
void FakeService::stop() {
  Impl& d = *impl_;
  if (!d.thread.joinable()) return;
  {
    std::lock_guard lock(d.mu);
    d.stopping = true;
  }
  d.wake.notify_all();
  d.server.stop();
  d.thread.join();
}

// If the file exists, its state replaces the current one; otherwise the current state is written
// there at once. The path is set only after a successful restore, so a bad file changes nothing.
Status FakeService::keep_state_in(const std::string& path) {
  Impl& d = *impl_;
  std::error_code ec;
  const bool exists = std::filesystem::exists(path, ec);
  if (ec) return fail("state file " + path + ": " + ec.message());
  if (exists) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in || in.bad()) return fail("cannot read the state file " + path);
    auto doc = parse_json(text.str());
    if (!doc) return fail("state file " + path + ": " + doc.error());
    std::lock_guard lock(d.mu);
    if (auto restored = d.restore_locked(*doc); !restored) {
      return fail("state file " + path + ": " + restored.error());
    }
    d.state_path = path;
    return {};
  }
  {
    std::lock_guard lock(d.mu);
    d.state_path = path;
  }
  return d.save();
}

int FakeService::port() const { return impl_->port; }

std::string FakeService::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

// The job is queued under mu and saved afterwards without it, because save takes mu itself; a
// rejected job saves nothing.
Result<std::string> FakeService::queue_job(nlohmann::json job) {
  Result<std::string> queued = [&] {
    std::lock_guard lock(impl_->mu);
    return impl_->queue_locked(std::move(job));
  }();
  if (queued) impl_->save_or_say();
  return queued;
}

// Not saved to disk, and reset drops it because load_seed copies only the seed's accounts.
void FakeService::add_account(Account account) {
  std::lock_guard lock(impl_->mu);
  impl_->accounts.push_back(std::move(account));
}

void FakeService::add_store(Store store) {
  std::lock_guard lock(impl_->mu);
  impl_->stores.push_back(std::move(store));
}

void FakeService::force(ForcedAnswer answer) {
  std::lock_guard lock(impl_->mu);
  impl_->forced.push_back(std::move(answer));
}

// Restores the seed, clearing sessions, agents, events, request records and forced answers, then
// overwrites any kept state file with that fresh state.
void FakeService::reset() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->load_seed();
  }
  impl_->save_or_say();
}

// Returns a copy taken under mu, so callers can read it while requests keep arriving.
std::vector<JobEvent> FakeService::events() const {
  std::lock_guard lock(impl_->mu);
  return impl_->events;
}

std::vector<RequestRecord> FakeService::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

std::vector<Agent> FakeService::agents() const {
  std::lock_guard lock(impl_->mu);
  return impl_->agents;
}

std::optional<std::string> FakeService::job_state(const std::string& job_id) const {
  std::lock_guard lock(impl_->mu);
  for (const auto& e : impl_->jobs) {
    if (e.id == job_id) return e.state;
  }
  return std::nullopt;
}

// Unlike the saved state, this view leaves out each job's storeId.
nlohmann::json FakeService::jobs_json() const {
  std::lock_guard lock(impl_->mu);
  json out = json::array();
  for (const auto& e : impl_->jobs) {
    out.push_back({{"id", e.id},
                   {"state", e.state},
                   {"claimedBy", e.claimed_by ? json(*e.claimed_by) : json(nullptr)},
                   {"failure", e.failure ? json(*e.failure) : json(nullptr)},
                   {"job", e.job}});
  }
  return out;
}

// The hook runs on a server thread after each non-control request has been recorded, before the
// answer is sent.
void FakeService::on_request(std::function<void(const RequestRecord&)> hook) {
  std::lock_guard lock(impl_->mu);
  impl_->hook = std::move(hook);
}

}  // namespace pelmar::fake
