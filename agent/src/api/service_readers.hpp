/*
 * Describes each service record once as a json::RecordSpec, a list of fields that each pair a
 * member pointer and a JSON key with a value reader, plus a value writer for nested records and
 * lists, so one description drives both reading answers and writing bodies. Nested records reuse
 * an inner spec: kLoginSpec and kRegisterAgentSpec both take kTokenSpec, and the agent record
 * takes kRegisteredStoreSpec. The readers declared after the namespace read one value at the
 * reader's current place using these same specs.
 */
#pragma once
// The sign-in, store and registration records as described once for reading
// and writing, and value readers that read one JSON value (object or array
// form) at the reader's place. Use them in other records' fields, e.g.
//   json::field<&InternalSession::user, json::record<kUserSpec>, json::written<kUserSpec>>("user", json::required)
#include <vector>

#include "api/service_records.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"

namespace pelmar {

// One description per record, for the answers read and the bodies sent.
namespace service_specs {
using json::field;
using json::optional_text;
using json::required;
using json::text;

// Both keys are required text; the login and the registration answers read their token through
// this one spec.
inline constexpr json::RecordSpec kTokenSpec{
    "struct TokenResponse",
    {field<&TokenResponse::type, text>("type", required),
     field<&TokenResponse::value, text>("value", required)}};

// Shared by read_user_response and write_user_object, so the login answer and the session file's
// user object carry the same three keys.
inline constexpr json::RecordSpec kUserSpec{
    "struct UserResponse",
    {field<&UserResponse::id, text>("id", required),
     field<&UserResponse::name, text>("name", required),
     field<&UserResponse::email, text>("email", required)}};

inline constexpr json::RecordSpec kStoreSpec{
    "struct StoreResponse",
    {field<&StoreResponse::id, text>("id", required),
     field<&StoreResponse::tenantId, text>("tenantId", required),
     field<&StoreResponse::name, text>("name", required)}};

// A JSON array whose elements each read as kStoreSpec; read_store_list and the listing's data
// field share it.
inline constexpr auto read_stores = json::list<json::record<kStoreSpec>>;
// The matching writer, given to the data field so a listing can be written back in the same form.
inline constexpr auto write_stores = json::write_list<json::written<kStoreSpec>>;

inline constexpr json::RecordSpec kStoresSpec{
    "struct StoresResponse",
    {field<&StoresResponse::data, read_stores, write_stores>("data", required)}};

inline constexpr json::RecordSpec kLoginSpec{
    "struct LoginResponse",
    {field<&LoginResponse::token, json::record<kTokenSpec>, json::written<kTokenSpec>>(
         "token", required),
     field<&LoginResponse::user, json::record<kUserSpec>, json::written<kUserSpec>>(
         "user", required)}};

// Same keys as kStoreSpec, but it fills RegisteredStoreResponse, the store nested inside a
// registration answer.
inline constexpr json::RecordSpec kRegisteredStoreSpec{
    "struct RegisteredStoreResponse",
    {field<&RegisteredStoreResponse::id, text>("id", required),
     field<&RegisteredStoreResponse::tenantId, text>("tenantId", required),
     field<&RegisteredStoreResponse::name, text>("name", required)}};

// The store key must hold an object read by kRegisteredStoreSpec; a missing store fails the whole
// agent record.
inline constexpr json::RecordSpec kRegisteredAgentSpec{
    "struct RegisteredAgentResponse",
    {field<&RegisteredAgentResponse::id, text>("id", required),
     field<&RegisteredAgentResponse::name, text>("name", required),
     field<&RegisteredAgentResponse::store, json::record<kRegisteredStoreSpec>,
                           json::written<kRegisteredStoreSpec>>("store", required)}};

inline constexpr json::RecordSpec kRegisterAgentSpec{
    "struct RegisterAgentResponse",
    {field<&RegisterAgentResponse::token, json::record<kTokenSpec>, json::written<kTokenSpec>>(
         "token", required),
     field<&RegisterAgentResponse::agent, json::record<kRegisteredAgentSpec>,
                           json::written<kRegisteredAgentSpec>>("agent", required)}};

// Request bodies: every key is sent, none as null.
inline constexpr json::RecordSpec kLoginRequestSpec{
    "struct LoginRequest",
    {field<&LoginRequest::email, text>("email", required),
     field<&LoginRequest::password, text>("password", required)}};

// storeId and name are required text; the last three fields use optional_text and json::optional,
// matching their std::optional members.
inline constexpr json::RecordSpec kAgentRegistrationRequestSpec{
    "struct AgentRegistrationRequest",
    {field<&AgentRegistrationRequest::storeId, text>("storeId", required),
     field<&AgentRegistrationRequest::name, text>("name", required),
     field<&AgentRegistrationRequest::deviceName, optional_text>(
         "deviceName", json::optional),
     field<&AgentRegistrationRequest::os, optional_text>("os", json::optional),
     field<&AgentRegistrationRequest::appVersion, optional_text>("appVersion", json::optional)}};

inline constexpr json::RecordSpec kJobFailureBodySpec{
    "struct JobFailureBody",
    {field<&JobFailureBody::message, text>("message", required)}};

}  // namespace service_specs

// Each reads one value through json::read_value with the matching spec's reader.
Result<TokenResponse> read_token_response(json::Reader& r);
Result<UserResponse> read_user_response(json::Reader& r);

// `id`, `name`, `email` as one object (session file and session summary).
void write_user_object(json::JsonWriter& w, const UserResponse& user);
Result<std::vector<StoreResponse>> read_store_list(json::Reader& r);
Result<StoreResponse> read_store_response(json::Reader& r);
Result<RegisteredAgentResponse> read_registered_agent_response(json::Reader& r);
Result<RegisteredStoreResponse> read_registered_store_response(json::Reader& r);

}  // namespace pelmar
