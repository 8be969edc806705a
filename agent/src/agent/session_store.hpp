#pragma once
// The signed-in session, shared by the commands and the worker, kept in session.json.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "api/service_records.hpp"
#include "core/guarded.hpp"
#include "core/result.hpp"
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

// Shared handle: every copy refers to the same session.
class SessionStore {
 public:
  struct State {
    State(std::optional<InternalSession> s, std::filesystem::path f, Platform p)
        : session(std::move(s)), path(std::move(f)), platform(std::move(p)) {}
    Guarded<std::optional<InternalSession>> session;
    const std::filesystem::path path;
    const Platform platform;  // its files and data protection
  };
  explicit SessionStore(std::shared_ptr<State> state) : state_(std::move(state)) {}
  State& state() const { return *state_; }

 private:
  std::shared_ptr<State> state_;
};

SessionStore restore_session(const std::filesystem::path& path, const Platform& platform);
Status store_session(const SessionStore& store, InternalSession session);
Status update_session_agent(const SessionStore& store, std::string agent_token, std::string tenant_id,
                            std::string store_id, std::string agent_id, std::string store_name);
Status clear_session(const SessionStore& store);
std::optional<InternalSession> session_snapshot(const SessionStore& store);
Status save_session(const SessionStore& store);

}  // namespace pelmar
