#include "agent/session_store.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/console.hpp"
#include "api/service_readers.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "platform/data_protection.hpp"
#include "platform/files.hpp"

namespace pelmar {
namespace {

// The array form may end after agent_id; store_name then stays absent.
constexpr json::RecordSpec<InternalSession, 7> kSessionSpec{
    "struct InternalSession",
    "struct InternalSession with 7 elements",
    {{
        json::field<&InternalSession::user_token, json::text>("user_token", json::required),
        json::field<&InternalSession::agent_token, json::optional_text>("agent_token", json::optional),
        json::field<&InternalSession::user, json::from_result<read_user_response>>("user", json::required),
        json::field<&InternalSession::tenant_id, json::optional_text>("tenant_id", json::optional),
        json::field<&InternalSession::store_id, json::optional_text>("store_id", json::optional),
        json::field<&InternalSession::agent_id, json::optional_text>("agent_id", json::optional),
        json::field<&InternalSession::store_name, json::optional_text>("store_name", json::defaulted),
    }}};

Result<InternalSession> parse_session_file(std::string_view text) {
  return json::parse_document<InternalSession>(text, json::record<kSessionSpec>);
}

// `session` holds the tokens already protected.
std::string format_session_file(const InternalSession& session) {
  std::string out;
  json::JsonWriter w(out, json::JsonWriter::indented);
  w.begin_object();
  w.member("user_token", session.user_token);
  w.member("agent_token", session.agent_token);
  w.key("user");
  write_user_object(w, session.user);
  w.member("tenant_id", session.tenant_id);
  w.member("store_id", session.store_id);
  w.member("agent_id", session.agent_id);
  w.member("store_name", session.store_name);
  w.end_object();
  return out;
}

// Tokens are sealed on the way out; a token that cannot be unsealed makes the
// whole restore fail (no session, one line with the reason, the file left as
// it is): signing in again replaces it, and nothing half-restored is used.
Result<InternalSession> recover_tokens(DataProtection& protection, InternalSession session) {
  // A keyring that cannot be reached is passed on as it is: nothing is unreadable yet.
  auto user_token = unprotect_text(protection, session.user_token);
  if (!user_token && is_protection_unreachable(user_token.error())) return fail(user_token.error());
  if (!user_token) return fail("token do usuário ilegível: " + user_token.error());
  session.user_token = std::move(*user_token);
  if (session.agent_token) {
    auto agent_token = unprotect_text(protection, *session.agent_token);
    if (!agent_token && is_protection_unreachable(agent_token.error())) return fail(agent_token.error());
    if (!agent_token) return fail("token do agente ilegível: " + agent_token.error());
    session.agent_token = std::move(*agent_token);
  }
  return session;
}

Result<InternalSession> protect_tokens(DataProtection& protection, InternalSession session) {
  auto user_token = protect_text(protection, session.user_token);
  if (!user_token) return fail("não foi possível proteger o token do usuário: " + user_token.error());
  session.user_token = std::move(*user_token);
  if (session.agent_token) {
    auto agent_token = protect_text(protection, *session.agent_token);
    if (!agent_token) return fail("não foi possível proteger o token do agente: " + agent_token.error());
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

// A keyring that cannot be reached yet keeps the file's session waiting;
// a token that the keyring refuses loses it.
Loaded recover(DataProtection& protection, InternalSession stored) {
  auto session = recover_tokens(protection, stored);
  if (session) return {*std::move(session), std::nullopt};
  if (is_protection_unreachable(session.error())) return {std::nullopt, std::move(stored)};
  console_out(fmt::format("Não foi possível restaurar a sessão: {}", session.error()));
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

}  // namespace

Result<InternalSession> SessionCodec::decode(std::string_view text) const {
  auto session = parse_session_file(text);
  if (!session) return session;
  return recover_tokens(*protection, *std::move(session));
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
    store.state().waiting.with([&](std::optional<InternalSession>& w) { w = std::move(loaded.waiting); });
  } else {
    say_restored(session_snapshot(store));
  }
  return store;
}

void retry_waiting_session(const SessionStore& store) {
  auto stored = store.state().waiting.with([](std::optional<InternalSession>& w) { return w; });
  if (!stored || !*stored) return;
  Loaded loaded = recover(*store.state().platform.protection, **stored);
  if (loaded.waiting) return;  // still unreachable: said once already
  // A sign-in or sign-out since the start replaced the saved session.
  auto taken = store.state().waiting.with([](std::optional<InternalSession>& w) { return std::exchange(w, {}); });
  if (!taken || !*taken) return;
  store.state().session.with([&](std::optional<InternalSession>& current) {
    if (!current) current = loaded.session;
  });
  say_restored(loaded.session);
}

Status store_session(const SessionStore& store, InternalSession session) {
  store.state().waiting.with([](std::optional<InternalSession>& w) { w.reset(); });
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
  store.state().waiting.with([](std::optional<InternalSession>& w) { w.reset(); });
  return store.state().clear_and_remove();
}

std::optional<InternalSession> session_snapshot(const SessionStore& store) { return store.state().snapshot(); }

Status save_session(const SessionStore& store) { return store.state().save(); }

}  // namespace pelmar
