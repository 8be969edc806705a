#pragma once
// The signed-in session, shared by the commands and the worker, kept in session.json.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio.hpp>

#include "api/service_records.hpp"
#include "core/guarded.hpp"
#include "core/result.hpp"
#include "platform/data_protection.hpp"
#include "platform/persisted_state.hpp"
#include "platform/platform.hpp"
#include "runtime/parked_handlers.hpp"

namespace pelmar {

class Runtime;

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
  // The session read from the file while the keyring could not be reached,
  // its tokens still protected; whether the keyring is being tried again for
  // it, and who waits for that try to end.
  struct KeyringWait {
    std::optional<InternalSession> stored;
    bool retrying = false;
    std::vector<Parked<bool>> retry_ended;
  };
  Guarded<KeyringWait> waiting;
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
// A saved session that waits for the keyring is tried again. One try at a
// time: nothing happens while another is under way, or when no session waits.
// Blocks the calling thread for the look-up (the worker's passes call it).
void retry_waiting_session(const SessionStore& store);
// The same on the run time's pool for blocking work, or joining the try under
// way; ends when that try is over, without holding a thread meanwhile (the
// page's get_session). At once when no session waits.
asio::awaitable<void> settle_waiting_session(SessionStore store, Runtime& runtime);
bool session_waits_for_keyring(const SessionStore& store);
Status save_session(const SessionStore& store);

}  // namespace pelmar
