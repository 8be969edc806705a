#include "shell/bridge.hpp"

#include <nlohmann/json.hpp>

#include "agent/command_args.hpp"
#include "json/writer.hpp"

namespace pelmar::shell {

namespace {

// Far beyond what the page sends: past them, parsing alone would hold the window
// for seconds and take memory many times the message's size.
constexpr std::size_t kMaxMessageBytes = 1024 * 1024;
constexpr int kMaxMessageDepth = 64;
constexpr const char* kTooBigText = "Comando recusado: a mensagem da página passa de 1 MiB.";
constexpr const char* kTooDeepText = "Comando recusado: a mensagem da página passa de 64 níveis de aninhamento.";

// Whether the arrays and objects of a JSON text nest deeper than `limit`,
// reading only brackets outside texts; a malformed text is left to the parser.
bool nests_deeper_than(std::string_view text, int limit) {
  int depth = 0;
  bool in_text = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_text) {
      if (c == '\\') ++i;
      else if (c == '"') in_text = false;
    } else if (c == '"') {
      in_text = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::string bridge_script() {
  // A message over the size limit is refused in the page too, before it
  // crosses to the agent: its length in UTF-16 units never exceeds its UTF-8 size.
  return R"JS((() => {
  const handler = window.webkit.messageHandlers.pelmar;
  const invoke = (name, args) => {
    let message;
    try {
      message = JSON.stringify({ name: String(name), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(error);
    }
    if (message.length > )JS" + std::to_string(kMaxMessageBytes) + R"JS() return Promise.reject()JS" +
         nlohmann::json(kTooBigText).dump() + R"JS();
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
  if (message.size() > kMaxMessageBytes) {
    reply.reject(kTooBigText);
    return;
  }
  if (nests_deeper_than(message, kMaxMessageDepth)) {
    reply.reject(kTooDeepText);
    return;
  }
  // The parser takes a NUL byte for the end of its input and would run what
  // stands before it; no JSON text holds one outside a string, nor inside.
  const bool has_nul = message.find('\0') != std::string_view::npos;
  auto parsed = has_nul ? nlohmann::json(nlohmann::json::value_t::discarded) : nlohmann::json::parse(message, nullptr, false);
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
