#pragma once
// The client of the ordering service's API: one HTTP client, fixed time
// limits, one request per operation, Portuguese messages for every failure.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <asio.hpp>

#include "api/print_jobs.hpp"
#include "api/service_records.hpp"
#include "core/result.hpp"
#include "platform/http_client.hpp"
#include "platform/platform.hpp"

namespace pelmar {

inline constexpr std::chrono::seconds kConnectTimeout{8};
inline constexpr std::chrono::seconds kRequestTimeout{20};

struct ApiClient {
  std::string base_url;
  std::shared_ptr<HttpClient> http;
};

// The build setting api_base_url. Defined alone in base_url.cpp, so that a
// test program can link its own address in its place.
std::string_view api_base_url();

// A client on an HTTP client from `http`. Fails only when the HTTP client
// cannot be set up; the text is the client's description of the fault.
Result<ApiClient> new_api_client(const HttpClientFactory& http, std::string base_url);
// The limits every client of the agent uses: kConnectTimeout, kRequestTimeout.
HttpClientOptions api_client_options();
// The same with other time limits (tests).
Result<ApiClient> new_api_client(const HttpClientFactory& http, std::string base_url,
                                 const HttpClientOptions& options);

std::string join_api_url(std::string_view base, std::string_view path);
std::string api_error_message(int status);

asio::awaitable<Result<LoginResponse>> post_login(ApiClient& client, LoginRequest request);
asio::awaitable<Result<StoresResponse>> fetch_stores(ApiClient& client, std::string user_token);
asio::awaitable<Result<RegisterAgentResponse>> post_register_agent(ApiClient& client, std::string user_token,
                                                                    AgentRegistrationRequest request);
asio::awaitable<Result<PrintJobsResponse>> fetch_jobs(ApiClient& client, std::string agent_token);
asio::awaitable<Status> claim_job(ApiClient& client, std::string agent_token, std::string job_id);
asio::awaitable<Status> confirm_job(ApiClient& client, std::string agent_token, std::string job_id);
asio::awaitable<Status> fail_job(ApiClient& client, std::string agent_token, std::string job_id,
                                 std::string message);
asio::awaitable<Status> post_job_action(ApiClient& client, std::string agent_token, std::string job_id,
                                        std::string action);

}  // namespace pelmar
