/*
 * Escapes strings into JSON text and keeps JsonWriter's separator state. has_members_ holds one
 * flag per open container, set once that container has a value; after_key_ marks that the next
 * value directly follows a key. before_value runs before every key, scalar and opening bracket and
 * places the comma and, in indented style, the line break.
 */
#include "json/writer.hpp"

#include "core/unicode.hpp"
#include "json/format.hpp"

namespace pelmar::json {

void append_string(std::string& out, std::string_view text) {
  // A JSON document is UTF-8: bytes that are not (a system text in the
  // locale's encoding) are written as U+FFFD.
  if (!is_valid_utf8(text)) {
    append_string(out, to_valid_utf8(text));
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // `run` is where the bytes not yet copied begin; plain bytes are copied one stretch at a time,
  // not byte by byte.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    const char* esc = nullptr;
    switch (c) {
      case '"': esc = "\\\""; break;
      case '\\': esc = "\\\\"; break;
      case '\b': esc = "\\b"; break;
      case '\f': esc = "\\f"; break;
      case '\n': esc = "\\n"; break;
      case '\r': esc = "\\r"; break;
      case '\t': esc = "\\t"; break;
      default:
        // Bytes from 0x20 up, including every non-ASCII byte, stay in the current stretch.
        if (c >= 0x20) continue;
    }
    out.append(text.data() + run, i - run);
    run = i + 1;
    if (esc) {
      out += esc;
    } else {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

void JsonWriter::new_line() {
  out_.push_back('\n');
  out_.append(2 * has_members_.size(), ' ');
}

void JsonWriter::before_value() {
  // A value after a key gets no comma or line break, because key() already placed them.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_members_.empty()) return;
  if (has_members_.back()) out_.push_back(',');
  has_members_.back() = true;
  if (style_ == indented) new_line();
}

void JsonWriter::floating(double v) {
  before_value();
  append_json_float(out_, v);
}

void JsonWriter::key(std::string_view k) {
  before_value();
  append_string(out_, k);
  out_ += style_ == indented ? ": " : ":";
  after_key_ = true;
}

void JsonWriter::open(char c) {
  before_value();
  out_.push_back(c);
  has_members_.push_back(false);
}

void JsonWriter::close(char c) {
  bool had = has_members_.back();
  has_members_.pop_back();
  // An empty container closes on its own line: "{}" rather than "{\n}".
  if (had && style_ == indented) new_line();
  out_.push_back(c);
}

}  // namespace pelmar::json
