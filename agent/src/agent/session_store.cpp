#include "agent/session_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "core/console.hpp"
#include "api/service_readers.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "platform/data_protection.hpp"
#include "platform/files.hpp"
#include "runtime/runtime.hpp"

namespace pelmar {
namespace {

// The array form may end after agent_id; store_name then stays absent.
constexpr json::RecordSpec kSessionSpec{
    "struct InternalSession",
    {
        json::field<&InternalSession::user_token, json::text>("user_token", json::required),
        json::field<&InternalSession::agent_token, json::optional_text>("agent_token", json::optional),
        json::field<&InternalSession::user, json::record<service_specs::kUserSpec>,
                    json::written<service_specs::kUserSpec>>("user", json::required),
        json::field<&InternalSession::tenant_id, json::optional_text>("tenant_id", json::optional),
        json::field<&InternalSession::store_id, json::optional_text>("store_id", json::optional),
        json::field<&InternalSession::agent_id, json::optional_text>("agent_id", json::optional),
        json::field<&InternalSession::store_name, json::optional_text>("store_name", json::defaulted),
    }};

Result<InternalSession> parse_session_file(std::string_view text) {
  return json::parse_document<InternalSession>(text, json::record<kSessionSpec>);
}

// `session` holds the tokens already protected.
std::string format_session_file(const InternalSession& session) {
  std::string out;
  json::JsonWriter w(out, json::JsonWriter::indented);
  json::write_record<kSessionSpec>(w, session);
  return out;
}

// A refusal names the token it hit; a keyring out of reach is passed on as
// it is: nothing is unreadable yet.
std::unexpected<ProtectionError> unreadable(std::string_view token, ProtectionError error) {
  if (error.kind == ProtectionError::Kind::refused) error.text = std::string(token) + error.text;
  return std::unexpected(std::move(error));
}

// Tokens are sealed on the way out; a token that cannot be unsealed makes the
// whole restore fail (no session, one line with the reason, the file left as
// it is): signing in again replaces it, and nothing half-restored is used.
ProtectionResult<InternalSession> recover_tokens(DataProtection& protection, InternalSession session) {
  auto user_token = unprotect_text(protection, session.user_token);
  if (!user_token) return unreadable("token do usuário ilegível: ", std::move(user_token).error());
  session.user_token = std::move(*user_token);
  if (session.agent_token) {
    auto agent_token = unprotect_text(protection, *session.agent_token);
    if (!agent_token) return unreadable("token do agente ilegível: ", std::move(agent_token).error());
    session.agent_token = std::move(*agent_token);
  }
  return session;
}

Result<InternalSession> protect_tokens(DataProtection& protection, InternalSession session) {
  auto user_token = protect_text(protection, session.user_token);
  if (!user_token) return fail("não foi possível proteger o token do usuário: " + user_token.error().text);
  session.user_token = std::move(*user_token);
  if (session.agent_token) {
    auto agent_token = protect_text(protection, *session.agent_token);
    if (!agent_token) return fail("não foi possível proteger o token do agente: " + agent_token.error().text);
    session.agent_token = std::move(*agent_token);
  }
  return session;
}

struct Loaded {
  std::optional<InternalSession> session;
  std::optional<InternalSession> waiting;  // tokens still protected
};

// The restore's console lines for a session read or refused.
void say_restored(const std::optional<InternalSession>& session) {
  if (!session) {
    console_out("Nenhuma sessão salva.");
    return;
  }
  console_out("Sessão restaurada.");
  if (session->agent_id) {
    console_out(session->agent_token ? "Print Agent registrado e token do agente restaurado."
                                     : "Print Agent registrado, mas sem token do agente salvo.");
  }
}

void say_unreadable(const ProtectionError& error) {
  console_out(fmt::format("Não foi possível restaurar a sessão: {}", error.text));
}

// A keyring that cannot be reached yet keeps the file's session waiting;
// a token that the keyring refuses loses it.
Loaded recover(DataProtection& protection, InternalSession stored) {
  auto session = recover_tokens(protection, stored);
  if (session) return {*std::move(session), std::nullopt};
  if (session.error().kind == ProtectionError::Kind::unreachable) return {std::nullopt, std::move(stored)};
  say_unreadable(session.error());
  return {};
}

Loaded load_session(const std::filesystem::path& path, const Platform& platform) {
  auto text = SessionState::read_text(*platform.files, path);  // none when missing, unreadable or not UTF-8
  if (!text) return {};
  auto session = parse_session_file(*text);
  if (!session) {
    console_out(fmt::format("Não foi possível restaurar a sessão: {}", session.error()));
    return {};
  }
  return recover(*platform.protection, *std::move(session));
}

constexpr const char* kKeyringWaitLine =
    "Chaveiro do sistema indisponível: a sessão salva será restaurada quando ele responder.";

using KeyringWait = SessionState::KeyringWait;

// Marks a try of the keyring as under way and hands out the waiting session
// for it; none when no session waits or another try is under way.
std::optional<InternalSession> begin_retry(SessionState& state) {
  auto claimed = state.waiting.with([](KeyringWait& w) -> std::optional<InternalSession> {
    if (!w.stored || w.retrying) return std::nullopt;
    w.retrying = true;
    return w.stored;
  });
  if (!claimed) return std::nullopt;
  return *std::move(claimed);
}

ProtectionResult<InternalSession> still_waiting() { return protection_unreachable({}); }

// The look-up itself, on whichever thread runs the try. Whatever ends it
// abnormally leaves the session waiting for the next try.
ProtectionResult<InternalSession> try_keyring(SessionState& state, InternalSession stored) {
  try {
    return recover_tokens(*state.platform.protection, std::move(stored));
  } catch (...) {
    return still_waiting();
  }
}

enum class RetryOutcome { restored, unreadable, still_waiting, overtaken };

// Ends the try with what the keyring said, and lets whoever waits for it go
// on. The session is decided under its own lock, so a sign-out cannot come
// between taking the waiting session and restoring it; a sign-in or sign-out
// made since the start has replaced the waiting session and wins.
void end_retry(SessionState& state, ProtectionResult<InternalSession> recovered) {
  std::vector<Parked<bool>> ended;
  RetryOutcome outcome = RetryOutcome::overtaken;
  bool decided = false;
  auto decide = [&](std::optional<InternalSession>* current) {
    state.waiting.with([&](KeyringWait& w) {
      w.retrying = false;
      std::move(w.retry_ended.begin(), w.retry_ended.end(), std::back_inserter(ended));
      w.retry_ended.clear();
      if (!w.stored) return;
      if (!recovered && recovered.error().kind == ProtectionError::Kind::unreachable) {
        outcome = RetryOutcome::still_waiting;
        return;
      }
      w.stored.reset();
      if (!recovered) {
        outcome = RetryOutcome::unreadable;
        return;
      }
      if (current == nullptr || *current) return;
      *current = *recovered;
      outcome = RetryOutcome::restored;
    });
    decided = true;
  };
  state.session.with([&](std::optional<InternalSession>& current) { decide(&current); });
  if (!decided) decide(nullptr);  // a damaged session: the try still ends
  for (auto& waiter : ended) waiter.resume([] { return true; });
  if (outcome == RetryOutcome::restored) say_restored(*recovered);
  if (outcome == RetryOutcome::unreadable) {
    say_unreadable(recovered.error());
    say_restored(std::nullopt);
  }
}

// Ends when no try of the keyring is under way any more.
asio::awaitable<void> retry_ended(SessionState& state) {
  auto ended = await_parked<bool>([&state](auto handler) {
    Parked<bool> waiter(std::move(handler));
    state.waiting.with([&](KeyringWait& w) {
      if (w.retrying) w.retry_ended.push_back(std::move(waiter));
    });
    waiter.resume([] { return true; });  // nothing under way: at once
  });
  co_await std::move(ended);
}

}  // namespace

Result<InternalSession> SessionCodec::decode(std::string_view text) const {
  auto session = parse_session_file(text);
  if (!session) return session;
  auto recovered = recover_tokens(*protection, *std::move(session));
  if (!recovered) return fail(std::move(recovered).error().text);
  return *std::move(recovered);
}

Result<std::string> SessionCodec::encode(const InternalSession& session) const {
  auto sealed = protect_tokens(*protection, session);
  if (!sealed) return fail(std::move(sealed).error());
  return format_session_file(*sealed);
}

void SessionCodec::report_saved(const InternalSession&) const { console_out("Sessão salva."); }

SessionStore restore_session(const std::filesystem::path& path, const Platform& platform) {
  auto loaded = load_session(path, platform);
  auto store = SessionStore(std::make_shared<SessionState>(std::move(loaded.session), path, platform));
  if (loaded.waiting) {
    console_out(kKeyringWaitLine);
    store.state().waiting.with([&](KeyringWait& w) { w.stored = std::move(loaded.waiting); });
  } else {
    say_restored(session_snapshot(store));
  }
  return store;
}

bool session_waits_for_keyring(const SessionStore& store) {
  auto waits = store.state().waiting.with([](KeyringWait& w) { return w.stored.has_value(); });
  return waits && *waits;
}

void retry_waiting_session(const SessionStore& store) {
  SessionState& state = store.state();
  auto stored = begin_retry(state);
  if (!stored) return;
  end_retry(state, try_keyring(state, *std::move(stored)));
}

asio::awaitable<void> settle_waiting_session(SessionStore store, Runtime& runtime) {
  SessionState& state = store.state();
  if (auto stored = begin_retry(state)) {
    auto look_up = runtime.run_blocking(
        [&state, stored = *std::move(stored)]() mutable { return try_keyring(state, std::move(stored)); });
    auto recovered = co_await std::move(look_up);
    end_retry(state, recovered ? *std::move(recovered) : still_waiting());
    co_return;
  }
  auto ended = retry_ended(state);
  co_await std::move(ended);
}

Status store_session(const SessionStore& store, InternalSession session) {
  store.state().waiting.with([](KeyringWait& w) { w.stored.reset(); });
  return store.state().replace_and_save(std::move(session));
}

Status update_session_agent(const SessionStore& store, std::string agent_token, std::string tenant_id,
                            std::string store_id, std::string agent_id, std::string store_name) {
  auto updated = store.state().change([&](std::optional<InternalSession>& current) {
    if (!current) return false;
    current->agent_token = std::move(agent_token);
    current->tenant_id = std::move(tenant_id);
    current->store_id = std::move(store_id);
    current->agent_id = std::move(agent_id);
    current->store_name = std::move(store_name);
    return true;
  });
  if (!updated) return fail(std::move(updated).error());
  if (!*updated) return fail("Nenhuma sessão autenticada");
  return save_session(store);
}

Status clear_session(const SessionStore& store) {
  store.state().waiting.with([](KeyringWait& w) { w.stored.reset(); });
  return store.state().clear_and_remove();
}

std::optional<InternalSession> session_snapshot(const SessionStore& store) { return store.state().snapshot(); }

Status save_session(const SessionStore& store) { return store.state().save(); }

}  // namespace pelmar
