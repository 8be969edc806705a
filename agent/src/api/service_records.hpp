/*
 * Plain records for the sign-in, store listing and agent registration answers and for the request
 * bodies sent; each has a defaulted equality that compares every member. They hold no parsing
 * code: the specs in service_readers.hpp describe their keys, and service_records.cpp reads and
 * writes them through those specs.
 */
#pragma once
// Records of sign-in, store listing and agent registration, and the request
// bodies the API client sends.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace pelmar {

// Filled from the token key of both the login and the registration answer.
struct TokenResponse {
  std::string type;
  std::string value;
  bool operator==(const TokenResponse&) const = default;
};

struct UserResponse {
  std::string id;
  std::string name;
  std::string email;
  bool operator==(const UserResponse&) const = default;
};

struct StoreResponse {
  std::string id;
  std::string tenantId;
  std::string name;
  bool operator==(const StoreResponse&) const = default;
};

// Wraps the store array found under the answer's data key.
struct StoresResponse {
  std::vector<StoreResponse> data;
  bool operator==(const StoresResponse&) const = default;
};

struct LoginResponse {
  TokenResponse token;
  UserResponse user;
  bool operator==(const LoginResponse&) const = default;
};

// Same members as StoreResponse but its own type, read through its own spec.
struct RegisteredStoreResponse {
  std::string id;
  std::string tenantId;
  std::string name;
  bool operator==(const RegisteredStoreResponse&) const = default;
};

struct RegisteredAgentResponse {
  std::string id;
  std::string name;
  RegisteredStoreResponse store;
  bool operator==(const RegisteredAgentResponse&) const = default;
};

struct RegisterAgentResponse {
  TokenResponse token;
  RegisteredAgentResponse agent;
  bool operator==(const RegisterAgentResponse&) const = default;
};

struct LoginRequest {
  std::string email;
  std::string password;
  bool operator==(const LoginRequest&) const = default;
};

// Only storeId and name are always set; the optional members are described as optional in
// kAgentRegistrationRequestSpec.
struct AgentRegistrationRequest {
  std::string storeId;
  std::string name;
  std::optional<std::string> deviceName;
  std::optional<std::string> os;
  std::optional<std::string> appVersion;
  bool operator==(const AgentRegistrationRequest&) const = default;
};

struct JobFailureBody {
  std::string message;
  bool operator==(const JobFailureBody&) const = default;
};

// Whole-document readers of answer bodies (raw bytes, must be UTF-8). The
// error is the reading error's message with its position suffix.
Result<LoginResponse> parse_login_response(std::string_view body);
// Expects an object whose data key holds the store array.
Result<StoresResponse> parse_stores_response(std::string_view body);
Result<RegisterAgentResponse> parse_register_agent_response(std::string_view body);

// Compact request bodies, appended to `out`.
void write_login_request(std::string& out, const LoginRequest& request);
void write_agent_registration_request(std::string& out, const AgentRegistrationRequest& request);
void write_job_failure_body(std::string& out, const JobFailureBody& body);

}  // namespace pelmar
