/*
 * Binds the specs of service_readers.hpp to callable functions: the one-value readers pass a
 * spec's reader to json::read_value, the parse functions hand a whole answer body to
 * json::parse_document, and the write functions open a JsonWriter on the caller's string and write
 * one record. Since every function goes through a spec, changing a spec changes reading and
 * writing together.
 */
#include "api/service_records.hpp"

#include "api/service_readers.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"

namespace pelmar {

using namespace service_specs;

Result<TokenResponse> read_token_response(json::Reader& r) {
  return json::read_value<TokenResponse>(r, json::record<kTokenSpec>);
}
void write_user_object(json::JsonWriter& w, const UserResponse& user) { json::write_record<kUserSpec>(w, user); }

Result<UserResponse> read_user_response(json::Reader& r) {
  return json::read_value<UserResponse>(r, json::record<kUserSpec>);
}
// Uses read_stores, the list reader of StoresResponse::data, so a bare array and the wrapped
// listing read stores alike.
Result<std::vector<StoreResponse>> read_store_list(json::Reader& r) {
  return json::read_value<std::vector<StoreResponse>>(r, read_stores);
}
Result<StoreResponse> read_store_response(json::Reader& r) {
  return json::read_value<StoreResponse>(r, json::record<kStoreSpec>);
}
Result<RegisteredAgentResponse> read_registered_agent_response(json::Reader& r) {
  return json::read_value<RegisteredAgentResponse>(r, json::record<kRegisteredAgentSpec>);
}
Result<RegisteredStoreResponse> read_registered_store_response(json::Reader& r) {
  return json::read_value<RegisteredStoreResponse>(r, json::record<kRegisteredStoreSpec>);
}

// A login answer without token or user fails, since both fields are required.
Result<LoginResponse> parse_login_response(std::string_view body) {
  return json::parse_document<LoginResponse>(body, json::record<kLoginSpec>);
}
Result<StoresResponse> parse_stores_response(std::string_view body) {
  return json::parse_document<StoresResponse>(body, json::record<kStoresSpec>);
}
Result<RegisterAgentResponse> parse_register_agent_response(std::string_view body) {
  return json::parse_document<RegisterAgentResponse>(body, json::record<kRegisterAgentSpec>);
}

// The writer lives only for this call; the record's text ends up appended to out.
void write_login_request(std::string& out, const LoginRequest& request) {
  json::JsonWriter w(out);
  json::write_record<kLoginRequestSpec>(w, request);
}

void write_agent_registration_request(std::string& out, const AgentRegistrationRequest& request) {
  json::JsonWriter w(out);
  json::write_record<kAgentRegistrationRequestSpec>(w, request);
}

void write_job_failure_body(std::string& out, const JobFailureBody& body) {
  json::JsonWriter w(out);
  json::write_record<kJobFailureBodySpec>(w, body);
}

}  // namespace pelmar
