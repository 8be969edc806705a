#pragma once
// The page's eleven commands and the handler that dispatches them by name.
#include <memory>

#include "agent/agent_context.hpp"
#include "agent/command_args.hpp"
#include "agent/command_call.hpp"
#include "agent/page_replies.hpp"

namespace pelmar {

// True when the name is one of the commands: the call is then taken (moved
// out of `call`) and answered, at once by a synchronous command or when its
// task ends. False for any other name: `call` is left untouched and the shell
// answers it with command_not_found_text.
bool invoke_handler(const std::shared_ptr<const AgentContext>& ctx, CommandCall& call);

SessionSummary summarize_session(const SessionStore& store);

}  // namespace pelmar
