/*
 * Implements the page's commands and the name-based dispatch that runs them. Synchronous bodies
 * run on the caller's thread and answer before they return. Asynchronous bodies are coroutines
 * spawned on the run time: each owns its CommandCall and holds the context through a shared
 * pointer, so the context lives as long as the task. Each body runs its steps as Results, and
 * rejected answers the first failure and stops the command. Blocking spooler and keyring work goes
 * through run_blocking and is awaited.
 */
#include "agent/commands.hpp"

#include <array>
#include <string_view>

#include "agent/api_setup.hpp"
#include "api/client.hpp"
#include "core/console.hpp"
#include "json/writer.hpp"
#include "printer/dispatch.hpp"
#include "printer/listing.hpp"
#include "printer/receipts.hpp"
#include "runtime/runtime.hpp"

namespace pelmar {
namespace {

using Ctx = std::shared_ptr<const AgentContext>;

// Answers a step's error, if it failed; the command then ends:
//   auto session = session_state(ctx, call.name);
//   if (rejected(call, session)) return;
template <class T>
bool rejected(CommandCall& call, Result<T>& step) {
  if (step) return false;
  // The error is moved out of the step, so the step must not be read after this.
  call.reply.reject(std::move(step).error());
  return true;
}

// Every awaited call is made in a statement of its own and awaited as a named
// object: GCC 12 destroys argument temporaries of a suspending full-expression
// twice.

// Synchronous commands.

void logout(const AgentContext& ctx, CommandCall& call) {
  // Both states are fetched before anything is cleared, so a missing status store leaves the saved
  // session untouched.
  auto session = session_state(ctx, call.name);
  if (rejected(call, session)) return;
  auto status = status_state(ctx, call.name);
  if (rejected(call, status)) return;
  auto cleared = clear_session(*session);
  if (rejected(call, cleared)) return;
  // The status is marked signed out only after the clear succeeded; a failed clear answers its
  // error and leaves the status as it was.
  set_signed_out(*status);
  call.reply.resolve("null");
}

// Takes the store and the call by value so both outlive get_session. The reply is built after the
// retry ends; if the keyring is still out of reach, nothing was restored and the summary is the
// unauthenticated one.
asio::awaitable<void> answer_session_after_keyring(SessionStore session, Runtime& runtime, CommandCall call) {
  auto settled = settle_waiting_session(session, runtime);
  co_await std::move(settled);
  call.reply.resolve(write_session_summary(summarize_session(session)));
}

// A saved session that waits for the keyring is answered once the keyring has
// been tried again, off this thread: the page then sees it restored as soon
// as the keyring answers, and no call waits on the keyring meanwhile.
void get_session(const AgentContext& ctx, CommandCall& call) {
  auto session = session_state(ctx, call.name);
  if (rejected(call, session)) return;
  if (session_waits_for_keyring(*session)) {
    // The call is moved into the task, so get_session must not touch it again; the task answers
    // it.
    ctx.runtime->spawn(answer_session_after_keyring(*session, *ctx.runtime, std::move(call)));
    return;
  }
  call.reply.resolve(write_session_summary(summarize_session(*session)));
}

void get_worker_status(const AgentContext& ctx, CommandCall& call) {
  auto status = status_state(ctx, call.name);
  if (rejected(call, status)) return;
  auto snapshot = worker_status_snapshot(*status);
  // Taking the snapshot can itself fail, and that error is answered as it is.
  if (rejected(call, snapshot)) return;
  call.reply.resolve(write_worker_status(*snapshot));
}

void set_default_printer(const AgentContext& ctx, CommandCall& call) {
  auto printer = printer_arg(call);
  if (rejected(call, printer)) return;
  auto settings = settings_state(ctx, call.name);
  if (rejected(call, settings)) return;
  // Validation runs before saving, so an invalid printer is never written; the console line and
  // the reply follow only a successful save.
  auto valid = validate_printer_config(*printer);
  if (rejected(call, valid)) return;
  SavedPrinter saved = to_saved_printer(*printer);
  auto stored = save_default_printer(*settings, saved);
  if (rejected(call, stored)) return;
  console_out("Impressora padrão definida: " + printer_display_name(*printer));
  // The reply echoes the saved form of the printer, not the argument as it was sent.
  call.reply.resolve(write_saved_printer_reply(saved));
}

void get_default_printer(const AgentContext& ctx, CommandCall& call) {
  auto settings = settings_state(ctx, call.name);
  if (rejected(call, settings)) return;
  // With no saved printer the answer is the JSON literal null, not an error.
  call.reply.resolve(write_default_printer_reply(default_printer_snapshot(*settings)));
}

void clear_default_printer(const AgentContext& ctx, CommandCall& call) {
  auto settings = settings_state(ctx, call.name);
  if (rejected(call, settings)) return;
  auto removed = remove_default_printer(*settings);
  if (rejected(call, removed)) return;
  call.reply.resolve("null");
}

// Asynchronous commands: each runs as a task of its own and answers when it ends.

asio::awaitable<void> login(Ctx ctx, CommandCall call) {
  // Arguments are read before the state and the client, so a malformed call is refused without any
  // network request.
  auto email = required_text_arg(call, "email");
  if (rejected(call, email)) co_return;
  auto password = required_text_arg(call, "password");
  if (rejected(call, password)) co_return;
  auto session = session_state(*ctx, call.name);
  if (rejected(call, session)) co_return;
  // A new client is built for each call from the context's platform and address.
  auto client = open_api_client(ctx->platform, ctx->api_base_url);
  if (rejected(call, client)) co_return;
  LoginRequest request{std::move(*email), std::move(*password)};
  auto sent = post_login(*client, std::move(request));
  auto reply = co_await std::move(sent);
  if (rejected(call, reply)) co_return;
  // The new session carries only the user token and the user; the agent fields stay empty until
  // register_agent, so the summary reports registered as false.
  InternalSession fresh;
  fresh.user_token = std::move(reply->token.value);
  fresh.user = std::move(reply->user);
  // Storing also drops any session still waiting for the keyring, so a later keyring retry cannot
  // restore over this sign-in.
  auto stored = store_session(*session, std::move(fresh));
  if (rejected(call, stored)) co_return;
  call.reply.resolve(write_session_summary(summarize_session(*session)));
}

asio::awaitable<void> list_stores(Ctx ctx, CommandCall call) {
  auto session = session_state(*ctx, call.name);
  if (rejected(call, session)) co_return;
  auto current = session_snapshot(*session);
  // An absent session, including one still waiting for the keyring, is refused before any network
  // request.
  if (!current) {
    call.reply.reject("Usuário não autenticado");
    co_return;
  }
  auto client = open_api_client(ctx->platform, ctx->api_base_url);
  if (rejected(call, client)) co_return;
  auto sent = fetch_stores(*client, current->user_token);
  auto stores = co_await std::move(sent);
  if (rejected(call, stores)) co_return;
  call.reply.resolve(write_store_list(stores->data));
}

asio::awaitable<void> register_agent(Ctx ctx, CommandCall call) {
  auto store_id = required_text_arg(call, "storeId");
  if (rejected(call, store_id)) co_return;
  auto name = required_text_arg(call, "name");
  if (rejected(call, name)) co_return;
  // Absent or null optional fields become none and are passed on as none in the request.
  auto device_name = optional_text_arg(call, "deviceName");
  if (rejected(call, device_name)) co_return;
  auto os = optional_text_arg(call, "os");
  if (rejected(call, os)) co_return;
  auto app_version = optional_text_arg(call, "appVersion");
  if (rejected(call, app_version)) co_return;
  auto session = session_state(*ctx, call.name);
  if (rejected(call, session)) co_return;
  auto current = session_snapshot(*session);
  if (!current) {
    call.reply.reject("Usuário não autenticado");
    co_return;
  }
  auto client = open_api_client(ctx->platform, ctx->api_base_url);
  if (rejected(call, client)) co_return;
  AgentRegistrationRequest request{std::move(*store_id), std::move(*name), std::move(*device_name), std::move(*os),
                                   std::move(*app_version)};
  auto sent = post_register_agent(*client, current->user_token, std::move(request));
  auto reply = co_await std::move(sent);
  if (rejected(call, reply)) co_return;
  auto& agent = reply->agent;
  // The update applies to the session as it is when the reply arrives: if the user signed out
  // meanwhile, it finds no session and the call is rejected rather than recreating one.
  auto stored = update_session_agent(*session, std::move(reply->token.value), std::move(agent.store.tenantId),
                                      std::move(agent.store.id), std::move(agent.id),
                                      std::move(agent.store.name));
  if (rejected(call, stored)) co_return;
  call.reply.resolve(write_session_summary(summarize_session(*session)));
}

asio::awaitable<void> list_printers(Ctx ctx, CommandCall call) {
  // The spooler query blocks, so it runs through run_blocking; the lambda captures the shared
  // context to keep it alive while the job runs.
  auto listing = ctx->runtime->run_blocking(
      [ctx] { return list_windows_printers(*ctx->platform.spooler, ctx->platform.names); });
  auto listed = co_await std::move(listing);
  // There are two layers here: the outer result is empty when the blocking job yields no value and
  // gets a fixed text, while the inner Result carries the listing's own error through rejected.
  if (!listed) {
    call.reply.reject("Não foi possível consultar as impressoras.");
    co_return;
  }
  auto printers = std::move(*listed);
  if (rejected(call, printers)) co_return;
  call.reply.resolve(write_printer_list(*printers));
}

asio::awaitable<void> test_printer(Ctx ctx, CommandCall call) {
  auto printer = printer_arg(call);
  if (rejected(call, printer)) co_return;
  // The printer is moved into a mutable lambda so that print_test_receipt can take it by value.
  auto printing = ctx->runtime->run_blocking([ctx, printer = std::move(*printer)]() mutable {
    return print_test_receipt(std::move(printer), *ctx->platform.spooler, *ctx->platform.gdi, ctx->platform.names);
  });
  auto printed = co_await std::move(printing);
  if (!printed) {
    call.reply.reject("Não foi possível executar a impressão de teste.");
    co_return;
  }
  auto text = std::move(*printed);
  if (rejected(call, text)) co_return;
  std::string reply;
  // The receipt text is answered as a JSON string literal, because resolve carries JSON text.
  json::append_string(reply, *text);
  call.reply.resolve(std::move(reply));
}

using SyncBody = void (*)(const AgentContext&, CommandCall&);
using AsyncBody = asio::awaitable<void> (*)(Ctx, CommandCall);

struct SyncCommand {
  std::string_view name;
  SyncBody body;
};
struct AsyncCommand {
  std::string_view name;
  AsyncBody body;
};

// Dispatch scans these tables by exact name, the synchronous table first, so a name placed in both
// tables would only ever run synchronously.
constexpr std::array<SyncCommand, 6> kSyncCommands{{
    {"logout", logout},
    {"get_session", get_session},
    {"get_worker_status", get_worker_status},
    {"set_default_printer", set_default_printer},
    {"get_default_printer", get_default_printer},
    {"clear_default_printer", clear_default_printer},
}};

constexpr std::array<AsyncCommand, 5> kAsyncCommands{{
    {"login", login},
    {"list_stores", list_stores},
    {"register_agent", register_agent},
    {"list_printers", list_printers},
    {"test_printer", test_printer},
}};

}  // namespace

SessionSummary summarize_session(const SessionStore& store) {
  auto session = session_snapshot(store);
  // Without a session every field keeps its default: not authenticated, not registered, and no
  // user or ids.
  if (!session) return {};
  SessionSummary summary;
  summary.authenticated = true;
  // Registration needs all four of the agent token, tenant, store and agent ids; store_name is not
  // required.
  summary.registered = session->agent_token && session->tenant_id && session->store_id && session->agent_id;
  summary.user = std::move(session->user);
  summary.tenant_id = std::move(session->tenant_id);
  summary.store_id = std::move(session->store_id);
  summary.agent_id = std::move(session->agent_id);
  summary.store_name = std::move(session->store_name);
  return summary;
}

bool invoke_handler(const std::shared_ptr<const AgentContext>& ctx, CommandCall& call) {
  for (const auto& command : kSyncCommands) {
    if (call.name == command.name) {
      // The call is moved into a local before the body runs, so for every known name the caller's
      // call is left moved-from, as the header states.
      CommandCall taken = std::move(call);
      command.body(*ctx, taken);
      return true;
    }
  }
  for (const auto& command : kAsyncCommands) {
    if (call.name == command.name) {
      // The body takes the call by value, and the shared pointer copied into the task keeps the
      // context alive until the task ends.
      ctx->runtime->spawn(command.body(ctx, std::move(call)));
      return true;
    }
  }
  // For an unknown name the call is untouched and its channel is still open for the shell to
  // answer.
  return false;
}

}  // namespace pelmar
