#pragma once
// The signed-in session, shared by the commands and the worker, kept in session.json.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/service_records.hpp"
#include "core/guarded.hpp"
#include "core/persisted_state.hpp"
#include "core/result.hpp"
#include "platform/data_protection.hpp"
#include "platform/platform.hpp"

namespace pelmar {

struct InternalSession {
  std::string user_token;
  std::optional<std::string> agent_token;
  UserResponse user;
  std::optional<std::string> tenant_id;
  std::optional<std::string> store_id;
  std::optional<std::string> agent_id;
  std::optional<std::string> store_name;
  bool operator==(const InternalSession&) const = default;
};

// session.json: the tokens sealed by the platform's data protection.
struct SessionCodec {
  using Value = InternalSession;
  static constexpr PersistedTexts texts{
      .access_failed = "Erro ao acessar sessão",
      .nothing_to_save = "Nenhuma sessão para salvar",
      .folder_failed = "Erro criando diretório da sessão: ",
      .encode_failed = "Erro serializando sessão: ",
      .write_failed = "Erro salvando sessão: ",
      .remove_failed = "Erro removendo sessão: ",
      .removed = "Sessão removida.",
  };
  DataProtection* protection;

  Result<InternalSession> decode(std::string_view text) const;
  Result<std::string> encode(const InternalSession& session) const;
  void report_saved(const InternalSession& session) const;
};

struct SessionState : PersistedState<SessionCodec> {
  SessionState(std::optional<InternalSession> s, std::filesystem::path f, const Platform& p)
      : PersistedState(std::move(s), std::move(f), *p.files, SessionCodec{p.protection}), platform(p) {}
  Guarded<std::optional<InternalSession>>& session = value;
  // Read from the file, its tokens still protected, while the keyring
  // cannot be reached.
  Guarded<std::optional<InternalSession>> waiting;
  const Platform platform;  // its files and data protection
};

// Shared handle: every copy refers to the same session.
class SessionStore : public SharedState<SessionState> {
 public:
  using State = SessionState;
  using SharedState::SharedState;
};

SessionStore restore_session(const std::filesystem::path& path, const Platform& platform);
Status store_session(const SessionStore& store, InternalSession session);
Status update_session_agent(const SessionStore& store, std::string agent_token, std::string tenant_id,
                            std::string store_id, std::string agent_id, std::string store_name);
Status clear_session(const SessionStore& store);
std::optional<InternalSession> session_snapshot(const SessionStore& store);
// A saved session that waits for the keyring is tried again (the worker's
// passes and the page's commands call this); nothing to do otherwise.
void retry_waiting_session(const SessionStore& store);
Status save_session(const SessionStore& store);

}  // namespace pelmar
