/*
 * Builds each API request from the client's base URL, a fixed path, an optional bearer token and
 * an optional JSON body, then sends it. Every failure becomes one Portuguese message. exchange
 * handles sending and non-2xx statuses, and read_json_answer reads and parses the login, stores
 * and registration answers. The job list takes its own decoding path, and job actions send a POST
 * whose answer body is discarded.
 */
#include "api/client.hpp"

#include <fmt/format.h>

#include "api/job_list_decoding.hpp"

namespace pelmar {

// The constants from client.hpp: 8 s to connect, 20 s per request.
HttpClientOptions api_client_options() { return HttpClientOptions{kConnectTimeout, kRequestTimeout}; }

Result<ApiClient> new_api_client(const HttpClientFactory& http, std::string base_url) {
  return new_api_client(http, std::move(base_url), api_client_options());
}

Result<ApiClient> new_api_client(const HttpClientFactory& http, std::string base_url,
                                 const HttpClientOptions& options) {
  auto client = http(options);
  // The factory's failure text is passed on unchanged.
  if (!client) return fail(client.error());
  return ApiClient{std::move(base_url), std::move(*client)};
}

// Exactly one slash joins the parts, whatever either side has: "base//" and "//x" give "base/x",
// and an empty path gives "base/".
std::string join_api_url(std::string_view base, std::string_view path) {
  while (base.ends_with('/')) base.remove_suffix(1);
  while (path.starts_with('/')) path.remove_prefix(1);
  std::string url(base);
  url += '/';
  url += path;
  return url;
}

std::string api_error_message(int status) {
  // Statuses with no case, such as 404 or 500, share the generic message.
  switch (status) {
    case 401: return "Sua sessão expirou ou os dados de acesso são inválidos. Entre novamente.";
    case 403: return "Sua conta não tem permissão para esta operação.";
    case 409: return "Este pedido já foi reservado por outro agente.";
    case 422: return "Confira os dados informados e tente novamente.";
    case 429: return "Muitas tentativas. Aguarde um momento e tente novamente.";
    default: return "Não foi possível concluir a operação na API. Tente novamente.";
  }
}

namespace {

// The job id as one path segment: it can add no segment, query or fragment.
// "." and ".." go out as %2E: left plain, the URL parser would remove them
// as dot segments and send the action to another path.
std::string path_segment(std::string_view text) {
  // Dots are escaped only when the whole id is "." or ".."; "a.b" keeps its dot.
  const bool dot_segment = text == "." || text == "..";
  std::string out;
  // Each byte outside the unreserved set becomes a percent escape in two upper-case hex digits:
  // "a/b" gives "a%2Fb" and ".." gives "%2E%2E". Multibyte UTF-8 is escaped byte by byte.
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 (c == '.' && !dot_segment) || c == '_' || c == '~';
    if (plain)
      out += char(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

HttpRequest make_request(const ApiClient& client, std::string method, std::string_view path,
                         const std::string* token, std::optional<std::string> json_body) {
  // Starts with no headers and no body; a null token adds no Authorization header.
  HttpRequest request{std::move(method), join_api_url(client.base_url, path), {}, std::nullopt};
  if (token) request.headers.push_back(HttpHeader{"Authorization", "Bearer " + *token, true});
  if (json_body) {
    // Content-Type is sent only with a body, so GET requests and the printing and printed actions
    // send none.
    request.headers.push_back(HttpHeader{"Content-Type", "application/json", false});
    request.body = std::move(json_body);
  }
  return request;
}

// Sends the request; an answer outside 2xx is released unread and becomes
// its status text, a failure to send becomes `send_lead` and the client's text.
asio::awaitable<std::expected<HttpResponse, std::string>> exchange(ApiClient& client, HttpRequest request,
                                                                   std::string_view send_lead) {
  auto answer = co_await client.http->send(std::move(request));
  // Only this path uses send_lead; job actions pass "", so their send failures carry the client's
  // text alone.
  if (!answer) co_return std::unexpected(std::string(send_lead) + http_error_text(answer.error()));
  if (answer->status() < 200 || answer->status() > 299) {
    co_await answer->discard_body();
    // The message depends on the status alone; nothing from the body reaches the user.
    co_return std::unexpected(api_error_message(answer->status()));
  }
  co_return std::move(*answer);
}

// The three JSON answers: the whole body as bytes, then the record. A body
// that is not the record is reported without the reader's own text.
template <class Record, class Parse>
asio::awaitable<Result<Record>> read_json_answer(HttpResponse answer, std::string_view invalid_lead,
                                                 Parse parse) {
  auto body = co_await answer.read_body();
  // A failed read keeps the client's error text after the lead.
  if (!body) co_return fail(std::string(invalid_lead) + http_error_text(body.error()));
  auto record = parse(std::string_view(*body));
  // The parser's own text is dropped, and the text of a decode-kind error is used in its place.
  if (!record)
    co_return fail(std::string(invalid_lead) + http_error_text(HttpError{HttpErrorKind::decode, std::nullopt}));
  co_return std::move(*record);
}

}  // namespace

asio::awaitable<Result<LoginResponse>> post_login(ApiClient& client, LoginRequest request) {
  std::string body;
  // The request record is written as JSON into body before the request is built.
  write_login_request(body, request);
  // The only call without a token. Login uses the /api/v1 prefix, while the stores and register
  // paths do not.
  auto http_request = make_request(client, "POST", "/api/v1/print-agent/login", nullptr, std::move(body));
  auto answer = co_await exchange(client, std::move(http_request), "Erro ao conectar com a API Pelmar: ");
  if (!answer) co_return fail(std::move(answer.error()));
  co_return co_await read_json_answer<LoginResponse>(std::move(*answer), "Resposta inválida da API Pelmar: ",
                                                     parse_login_response);
}

asio::awaitable<Result<StoresResponse>> fetch_stores(ApiClient& client, std::string user_token) {
  // The user token, not the agent token, authorizes store listing and registration.
  auto request = make_request(client, "GET", "/print-agent/stores", &user_token, {});
  auto answer = co_await exchange(client, std::move(request), "Erro buscando lojas: ");
  if (!answer) co_return fail(std::move(answer.error()));
  co_return co_await read_json_answer<StoresResponse>(std::move(*answer), "Resposta inválida das lojas: ",
                                                      parse_stores_response);
}

asio::awaitable<Result<RegisterAgentResponse>> post_register_agent(ApiClient& client, std::string user_token,
                                                                    AgentRegistrationRequest request) {
  std::string body;
  write_agent_registration_request(body, request);
  auto http_request = make_request(client, "POST", "/print-agent/register", &user_token, std::move(body));
  auto answer = co_await exchange(client, std::move(http_request), "Erro registrando Print Agent: ");
  if (!answer) co_return fail(std::move(answer.error()));
  co_return co_await read_json_answer<RegisterAgentResponse>(
      std::move(*answer), "Resposta inválida do registro: ", parse_register_agent_response);
}

asio::awaitable<Result<PrintJobsResponse>> fetch_jobs(ApiClient& client, std::string agent_token) {
  auto request = make_request(client, "GET", "/api/v1/jobs", &agent_token, {});
  auto answer = co_await exchange(client, std::move(request), "Erro buscando impressões: ");
  if (!answer) co_return fail(std::move(answer.error()));
  // Read here rather than through read_json_answer, because the body must first be decoded by its
  // Content-Type charset or byte-order mark.
  auto body = co_await answer->read_body();
  if (!body) co_return fail("Erro lendo resposta dos jobs: " + http_error_text(body.error()));
  std::string text = decode_job_list_body(*body, answer->header("Content-Type"));
  auto jobs = parse_print_jobs_response(text);
  // Unlike the other JSON answers, the parser's own error text reaches the message.
  if (!jobs) co_return fail("Resposta inválida dos jobs: " + jobs.error());
  co_return std::move(*jobs);
}

asio::awaitable<Status> post_job_action(ApiClient& client, std::string agent_token, std::string job_id,
                                        std::string action) {
  // The id is escaped as one segment, so "../x" cannot leave the job's path; the action is
  // inserted as given.
  auto path = fmt::format("/api/v1/jobs/{}/{}", path_segment(job_id), action);
  auto request = make_request(client, "POST", path, &agent_token, {});
  auto answer = co_await exchange(client, std::move(request), "");
  if (!answer) co_return fail(std::move(answer.error()));
  // A 2xx status is all that counts; the body is read off and ignored.
  co_await answer->discard_body();
  co_return Status{};
}

asio::awaitable<Status> claim_job(ApiClient& client, std::string agent_token, std::string job_id) {
  // claim_job, confirm_job and fail_job differ in the last path segment: printing, printed and
  // failed.
  std::string action = "printing";
  co_return co_await post_job_action(client, std::move(agent_token), std::move(job_id), std::move(action));
}

asio::awaitable<Status> confirm_job(ApiClient& client, std::string agent_token, std::string job_id) {
  std::string action = "printed";
  co_return co_await post_job_action(client, std::move(agent_token), std::move(job_id), std::move(action));
}

asio::awaitable<Status> fail_job(ApiClient& client, std::string agent_token, std::string job_id,
                                 std::string message) {
  std::string body;
  // Only fail_job carries a body, the message as JSON, so it alone among job actions gets the
  // Content-Type header.
  write_job_failure_body(body, JobFailureBody{std::move(message)});
  auto path = fmt::format("/api/v1/jobs/{}/failed", path_segment(job_id));
  auto request = make_request(client, "POST", path, &agent_token, std::move(body));
  auto answer = co_await exchange(client, std::move(request), "");
  if (!answer) co_return fail(std::move(answer.error()));
  co_await answer->discard_body();
  co_return Status{};
}

}  // namespace pelmar
