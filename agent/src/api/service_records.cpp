#include "api/service_records.hpp"

#include "api/service_readers.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"

namespace pelmar {
namespace {

using json::field;
using json::required;
using json::text;

constexpr json::RecordSpec<TokenResponse, 2> kToken{
    "struct TokenResponse", "struct TokenResponse with 2 elements",
    {{field<&TokenResponse::type, text>("type", required), field<&TokenResponse::value, text>("value", required)}}};

constexpr json::RecordSpec<UserResponse, 3> kUser{
    "struct UserResponse", "struct UserResponse with 3 elements",
    {{field<&UserResponse::id, text>("id", required), field<&UserResponse::name, text>("name", required),
      field<&UserResponse::email, text>("email", required)}}};

constexpr json::RecordSpec<StoreResponse, 3> kStore{
    "struct StoreResponse", "struct StoreResponse with 3 elements",
    {{field<&StoreResponse::id, text>("id", required), field<&StoreResponse::tenantId, text>("tenantId", required),
      field<&StoreResponse::name, text>("name", required)}}};

constexpr auto read_stores = json::list<json::record<kStore>>;

constexpr json::RecordSpec<StoresResponse, 1> kStores{
    "struct StoresResponse", "struct StoresResponse with 1 element",
    {{field<&StoresResponse::data, read_stores>("data", required)}}};

constexpr json::RecordSpec<LoginResponse, 2> kLogin{
    "struct LoginResponse", "struct LoginResponse with 2 elements",
    {{field<&LoginResponse::token, json::record<kToken>>("token", required),
      field<&LoginResponse::user, json::record<kUser>>("user", required)}}};

constexpr json::RecordSpec<RegisteredStoreResponse, 3> kRegisteredStore{
    "struct RegisteredStoreResponse", "struct RegisteredStoreResponse with 3 elements",
    {{field<&RegisteredStoreResponse::id, text>("id", required),
      field<&RegisteredStoreResponse::tenantId, text>("tenantId", required),
      field<&RegisteredStoreResponse::name, text>("name", required)}}};

constexpr json::RecordSpec<RegisteredAgentResponse, 3> kRegisteredAgent{
    "struct RegisteredAgentResponse", "struct RegisteredAgentResponse with 3 elements",
    {{field<&RegisteredAgentResponse::id, text>("id", required),
      field<&RegisteredAgentResponse::name, text>("name", required),
      field<&RegisteredAgentResponse::store, json::record<kRegisteredStore>>("store", required)}}};

constexpr json::RecordSpec<RegisterAgentResponse, 2> kRegisterAgent{
    "struct RegisterAgentResponse", "struct RegisterAgentResponse with 2 elements",
    {{field<&RegisterAgentResponse::token, json::record<kToken>>("token", required),
      field<&RegisterAgentResponse::agent, json::record<kRegisteredAgent>>("agent", required)}}};

}  // namespace

Result<TokenResponse> read_token_response(json::Reader& r) {
  return json::read_value<TokenResponse>(r, json::record<kToken>);
}
void write_user_object(json::JsonWriter& w, const UserResponse& user) {
  w.begin_object();
  w.member("id", user.id);
  w.member("name", user.name);
  w.member("email", user.email);
  w.end_object();
}

Result<UserResponse> read_user_response(json::Reader& r) {
  return json::read_value<UserResponse>(r, json::record<kUser>);
}
Result<std::vector<StoreResponse>> read_store_list(json::Reader& r) {
  return json::read_value<std::vector<StoreResponse>>(r, read_stores);
}
Result<StoreResponse> read_store_response(json::Reader& r) {
  return json::read_value<StoreResponse>(r, json::record<kStore>);
}
Result<RegisteredAgentResponse> read_registered_agent_response(json::Reader& r) {
  return json::read_value<RegisteredAgentResponse>(r, json::record<kRegisteredAgent>);
}
Result<RegisteredStoreResponse> read_registered_store_response(json::Reader& r) {
  return json::read_value<RegisteredStoreResponse>(r, json::record<kRegisteredStore>);
}

Result<LoginResponse> parse_login_response(std::string_view body) {
  return json::parse_document<LoginResponse>(body, json::record<kLogin>);
}
Result<StoresResponse> parse_stores_response(std::string_view body) {
  return json::parse_document<StoresResponse>(body, json::record<kStores>);
}
Result<RegisterAgentResponse> parse_register_agent_response(std::string_view body) {
  return json::parse_document<RegisterAgentResponse>(body, json::record<kRegisterAgent>);
}

void write_login_request(std::string& out, const LoginRequest& request) {
  json::JsonWriter w(out);
  w.begin_object();
  w.member("email", request.email);
  w.member("password", request.password);
  w.end_object();
}

void write_agent_registration_request(std::string& out, const AgentRegistrationRequest& request) {
  json::JsonWriter w(out);
  w.begin_object();
  w.member("storeId", request.storeId);
  w.member("name", request.name);
  w.member("deviceName", request.deviceName);
  w.member("os", request.os);
  w.member("appVersion", request.appVersion);
  w.end_object();
}

void write_job_failure_body(std::string& out, const JobFailureBody& body) {
  json::JsonWriter w(out);
  w.begin_object();
  w.member("message", body.message);
  w.end_object();
}

}  // namespace pelmar
