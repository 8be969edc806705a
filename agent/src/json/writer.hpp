#pragma once
// JSON writing: string escapes, and one writer for both the compact form
// (request bodies, page replies) and the two-space-indented form of the
// local files.
//
//   std::string out;
//   JsonWriter w(out, JsonWriter::indented);
//   w.begin_object();
//   w.member("user_token", token);         // "\n  \"user_token\": \"…\""
//   w.key("user"); w.begin_object(); …; w.end_object();
//   w.end_object();                        // "\n}", no final line feed
//
// Optional values are written as null when absent, never left out.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmar::json {

// The string between quotation marks: \" \\ \b \f \n \r \t, other bytes below
// 0x20 as \u00xx; everything else (solidus, U+007F, non-ASCII) as is, but
// bytes that are not UTF-8 as U+FFFD (to_valid_utf8).
void append_string(std::string& out, std::string_view text);

class JsonWriter {
 public:
  enum Style { compact, indented };
  explicit JsonWriter(std::string& out, Style style = compact) : out_(out), style_(style) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // Inside an object: the key of the next value.
  void key(std::string_view k);

  void string(std::string_view v) { before_value(); append_string(out_, v); }
  void null() { before_value(); out_ += "null"; }
  void boolean(bool v) { before_value(); out_ += v ? "true" : "false"; }
  void integer(std::int64_t v) { before_value(); out_ += std::to_string(v); }
  void unsigned_integer(std::uint64_t v) { before_value(); out_ += std::to_string(v); }
  // Shortest round-trip digits; null when not finite.
  void floating(double v);

  template <class T>
  void value(const T& v) {
    if constexpr (std::is_same_v<T, bool>) boolean(v);
    else if constexpr (std::is_convertible_v<const T&, std::string_view>) string(v);
    else if constexpr (std::is_floating_point_v<T>) floating(v);
    else if constexpr (std::is_unsigned_v<T>) unsigned_integer(v);
    else if constexpr (std::is_signed_v<T>) integer(v);
    else value_optional(v);
  }
  template <class T>
  void member(std::string_view k, const T& v) {
    key(k);
    value(v);
  }

 private:
  template <class T>
  void value_optional(const std::optional<T>& v) {
    if (v) value(*v);
    else null();
  }
  void open(char c);
  void close(char c);
  void before_value();
  void new_line();

  std::string& out_;
  Style style_;
  std::vector<bool> has_members_;  // one per open container
  bool after_key_ = false;
};

}  // namespace pelmar::json
