#pragma once
// The page's command bridge: the script injected before any page script, and
// how one message of the page becomes a call of the command handler.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace pelmar::shell {

// Name of the script message handler the injected script posts to.
inline constexpr const char* kBridgeHandler = "pelmar";

// Defines window.__PELMAR_SHELL__ and window.__PELMAR_INVOKE__(name, args).
std::string bridge_script();

// The page-side reply: {"ok":true,"value":…} or {"ok":false,"error":"…"}.
std::string encode_reply(const CommandReply& reply);

// Hands the page's message (a JSON text {"name":…,"args":…}) to `handler`.
// `send` receives the encoded reply exactly once, from whichever thread the
// command answers on. Unknown names, unreadable messages and arguments that
// are not an object are refused here with the shell's own texts; a message
// over 1 MiB or nested deeper than 64 levels is refused before it is parsed.
void dispatch_page_message(std::string_view message, const CommandHandler& handler,
                           const std::shared_ptr<const AgentContext>& ctx,
                           std::function<void(std::string)> send);

}  // namespace pelmar::shell
