#include "shell/bridge.hpp"

#include <nlohmann/json.hpp>

#include "agent/command_args.hpp"
#include "json/writer.hpp"

namespace pelmar::shell {

std::string bridge_script() {
  return R"JS((() => {
  const handler = window.webkit.messageHandlers.pelmar;
  const invoke = (name, args) => {
    let message;
    try {
      message = JSON.stringify({ name: String(name), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(error);
    }
    return handler.postMessage(message).then((text) => {
      const reply = JSON.parse(text);
      if (reply.ok) return reply.value;
      throw reply.error;
    });
  };
  Object.defineProperty(window, "__PELMAR_SHELL__", { value: true });
  Object.defineProperty(window, "__PELMAR_INVOKE__", { value: invoke });
})();
)JS";
}

std::string encode_reply(const CommandReply& reply) {
  if (reply.ok) return "{\"ok\":true,\"value\":" + reply.text + "}";
  std::string out = "{\"ok\":false,\"error\":";
  json::append_string(out, reply.text);  // never throws: bytes that are not UTF-8 become U+FFFD
  return out + "}";
}

void dispatch_page_message(std::string_view message, const CommandHandler& handler,
                           const std::shared_ptr<const AgentContext>& ctx,
                           std::function<void(std::string)> send) {
  ReplyChannel reply([send = std::move(send)](CommandReply r) { send(encode_reply(r)); });
  auto parsed = nlohmann::json::parse(message, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("name") || !parsed["name"].is_string()) {
    reply.reject("invalid command message: expected {\"name\": text, \"args\": object}");
    return;
  }
  CommandCall call;
  call.name = parsed["name"].get<std::string>();
  call.reply = std::move(reply);
  auto args = parsed.find("args");
  if (args == parsed.end() || !args->is_object()) {
    call.reply.reject("invalid args for command `" + call.name + "`: the arguments must be a JSON object, found " +
                      (args == parsed.end() ? std::string("none") : std::string(args->type_name())));
    return;
  }
  call.args = std::move(*args);
  if (!handler(ctx, call)) call.reply.reject(command_not_found_text(call.name));
}

}  // namespace pelmar::shell
