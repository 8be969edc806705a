#pragma once
// Value readers of the sign-in, store and registration records: each reads one
// JSON value (object or array form) at the reader's place. Use them in other
// records' fields with json::from_result, e.g.
//   json::field<&InternalSession::user, json::from_result<read_user_response>>("user", json::required)
#include <vector>

#include "api/service_records.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace pelmar {

Result<TokenResponse> read_token_response(json::Reader& r);
Result<UserResponse> read_user_response(json::Reader& r);

// `id`, `name`, `email` as one object (session file and session summary).
void write_user_object(json::JsonWriter& w, const UserResponse& user);
Result<std::vector<StoreResponse>> read_store_list(json::Reader& r);
Result<StoreResponse> read_store_response(json::Reader& r);
Result<RegisteredAgentResponse> read_registered_agent_response(json::Reader& r);
Result<RegisteredStoreResponse> read_registered_store_response(json::Reader& r);

}  // namespace pelmar
