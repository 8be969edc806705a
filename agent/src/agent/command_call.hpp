#pragma once
// One call of the page as the shell hands it to the command handler.
#include <functional>
#include <utility>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace pelmar {

// What the page receives: a JSON text on success, or an error text (which the
// shell sends to the page as a JSON string).
struct CommandReply {
  bool ok = false;
  std::string text;
  bool operator==(const CommandReply&) const = default;
};

// What the page receives from a channel dropped unanswered (its command's
// task ended by an exception, or nothing took the call).
inline constexpr std::string_view reply_unanswered_text = "The command ended without an answer.";

// Answered exactly once: later answers are ignored, and a channel dropped or
// replaced while still open answers with reply_unanswered_text. The sink runs
// on the thread that answers: the caller's own thread for a synchronous
// command, a thread of the run time for an asynchronous one (or the thread
// that drops the channel). A shell with a main loop (GTK) posts the reply to
// that loop from the sink.
class ReplyChannel {
 public:
  using Sink = std::function<void(CommandReply)>;
  ReplyChannel() = default;
  explicit ReplyChannel(Sink sink) : sink_(std::move(sink)) {}
  ReplyChannel(ReplyChannel&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  ReplyChannel& operator=(ReplyChannel&& other) noexcept {
    if (this != &other) {
      answer_unanswered();
      sink_ = std::exchange(other.sink_, nullptr);
    }
    return *this;
  }
  ReplyChannel(const ReplyChannel&) = delete;
  ReplyChannel& operator=(const ReplyChannel&) = delete;
  ~ReplyChannel() { answer_unanswered(); }

  void resolve(std::string json_text) { send({true, std::move(json_text)}); }
  void reject(std::string message) { send({false, std::move(message)}); }
  bool open() const { return static_cast<bool>(sink_); }

 private:
  void send(CommandReply reply) {
    if (!sink_) return;
    auto sink = std::exchange(sink_, nullptr);
    sink(std::move(reply));
  }
  void answer_unanswered() noexcept {
    try {
      send({false, std::string(reply_unanswered_text)});
    } catch (...) {
      // The sink failed: there is no one left to tell.
    }
  }
  Sink sink_;
};

// A body the page sent as raw bytes instead of a JSON argument object.
struct RawBody {
  std::string bytes;
};

struct CommandCall {
  std::string name;
  std::variant<nlohmann::json, RawBody> args = nlohmann::json::object();
  ReplyChannel reply;
};

}  // namespace pelmar
