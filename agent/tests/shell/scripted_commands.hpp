#pragma once
// A command handler for the bridge's tests: "echo" answers its arguments,
// "boom" fails with kBoomText, "later" answers from another thread after
// args.delay_ms; any other name is unknown.
#include <atomic>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent/agent_context.hpp"
#include "agent/command_call.hpp"

namespace pelmar::shell {

inline constexpr const char* kBoomText = "Não foi possível consultar as impressoras: \"x\"";
inline std::atomic<int> g_off_thread_replies{0};

inline bool scripted_commands(const std::shared_ptr<const AgentContext>&, CommandCall& call) {
  const auto& args = std::get<nlohmann::json>(call.args);
  if (call.name == "echo") {
    call.reply.resolve(args.dump());
  } else if (call.name == "boom") {
    call.reply.reject(kBoomText);
  } else if (call.name == "later") {
    std::thread([reply = std::move(call.reply), args]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(args.value("delay_ms", 0)));
      ++g_off_thread_replies;
      reply.resolve(args.dump());
    }).detach();
  } else {
    return false;
  }
  return true;
}

}  // namespace pelmar::shell
