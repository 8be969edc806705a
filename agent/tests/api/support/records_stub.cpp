// TEMPORARY, test-only: minimal readers and writers of the service records so
// the client tests link until the real ones land; delete with them.
#include <nlohmann/json.hpp>

#include "api/print_jobs.hpp"
#include "api/service_records.hpp"

namespace pelmar {
namespace {

using nlohmann::json;

Result<json> parse(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return fail("expected value at line 1 column 1");
  try {
    // Only json::parse_error is caught here, so any other exception leaves the function.
    return json::parse(text);
  } catch (const json::parse_error& e) {
    std::string what = e.what();
    // A parse error whose message mentions the end of input becomes a trailing-characters error,
    // with its column taken from the error's byte offset. Every other parse error becomes an
    // expected value at column 1.
    if (what.find("end of input") != std::string::npos) {
      size_t column = e.byte;
      return fail("trailing characters at line 1 column " + std::to_string(column));
    }
    return fail("expected value at line 1 column 1");
  }
}

}  // namespace

Result<LoginResponse> parse_login_response(std::string_view body) {
  auto j = parse(body);
  if (!j) return fail(j.error());
  try {
    // at() throws when a key is missing or a value is not an object, and converting a value to a
    // field's type can throw too. All of these become the same missing-field error.
    return LoginResponse{{j->at("token").at("type"), j->at("token").at("value")},
                         {j->at("user").at("id"), j->at("user").at("name"), j->at("user").at("email")}};
  } catch (const std::exception&) {
    return fail("missing field at line 1 column 1");
  }
}

Result<StoresResponse> parse_stores_response(std::string_view body) {
  auto j = parse(body);
  if (!j) return fail(j.error());
  try {
    StoresResponse r;
    // "data" must exist. Each store needs id, tenantId and name, and an empty array gives an empty
    // list.
    for (auto& s : j->at("data")) r.data.push_back({s.at("id"), s.at("tenantId"), s.at("name")});
    return r;
  } catch (const std::exception&) {
    return fail("missing field at line 1 column 1");
  }
}

Result<RegisterAgentResponse> parse_register_agent_response(std::string_view body) {
  auto j = parse(body);
  if (!j) return fail(j.error());
  try {
    // a refers into j's tree, so it stays valid only while j lives.
    auto& a = j->at("agent");
    return RegisterAgentResponse{
        {j->at("token").at("type"), j->at("token").at("value")},
        {a.at("id"), a.at("name"), {a.at("store").at("id"), a.at("store").at("tenantId"), a.at("store").at("name")}}};
  } catch (const std::exception&) {
    return fail("missing field at line 1 column 1");
  }
}

Result<PrintJobsResponse> parse_print_jobs_response(std::string_view text) {
  auto j = parse(text);
  if (!j) return fail(j.error());
  try {
    PrintJobsResponse r;
    // Each job fills only id, tenantId, storeId, type, status and the payload's id, code and
    // createdAt. Any other key is ignored.
    for (auto& job : j->at("data")) {
      PrintJobResponse p;
      p.id = job.at("id");
      p.tenantId = job.at("tenantId");
      p.storeId = job.at("storeId");
      p.type = job.at("type");
      p.status = job.at("status");
      p.payload.id = job.at("payload").at("id");
      p.payload.code = job.at("payload").at("code");
      p.payload.createdAt = job.at("payload").at("createdAt");
      r.data.push_back(std::move(p));
    }
    return r;
  } catch (const std::exception&) {
    return fail("missing field at line 1 column 1");
  }
}

// Writers append to out rather than replace it. dump() gives compact JSON with no trailing line
// end.
void write_login_request(std::string& out, const LoginRequest& r) {
  out += json{{"email", r.email}, {"password", r.password}}.dump();
}

void write_agent_registration_request(std::string& out, const AgentRegistrationRequest& r) {
  out += json{{"storeId", r.storeId}, {"name", r.name}}.dump();
}

void write_job_failure_body(std::string& out, const JobFailureBody& b) { out += json{{"message", b.message}}.dump(); }

}  // namespace pelmar
