#include "json/value.hpp"

#include <algorithm>

#include "json/format.hpp"
#include "json/writer.hpp"

namespace pelmar::json {

bool read_any(Reader& r, Value& out) {
  int c = r.peek();
  switch (c) {
    case Reader::kEnd: return r.fail_at_next("EOF while parsing a value");
    case 'n': out.kind = Value::Kind::null; return r.read_ident("null");
    case 't': out.kind = Value::Kind::boolean; out.boolean = true; return r.read_ident("true");
    case 'f': out.kind = Value::Kind::boolean; out.boolean = false; return r.read_ident("false");
    case '"': {
      out.kind = Value::Kind::string;
      std::string_view s;
      if (!r.read_string_view(s)) return false;
      out.string.assign(s);
      return true;
    }
    case '[': {
      out.kind = Value::Kind::array;
      if (!r.enter()) return false;
      bool first = true;
      for (;;) {
        bool has = false;
        if (!r.next_element(first, has)) return false;
        if (!has) break;
        if (!read_any(r, out.items.emplace_back())) return false;
      }
      r.bump();
      r.leave();
      return true;
    }
    case '{': {
      out.kind = Value::Kind::object;
      if (!r.enter()) return false;
      bool first = true;
      for (;;) {
        bool has = false;
        std::string_view key;
        if (!r.next_key(first, has, key)) return false;
        if (!has) break;
        auto& member = out.members.emplace_back(Member{std::string(key), Value{}});
        if (!r.expect_colon() || !read_any(r, member.value)) return false;
      }
      r.bump();
      r.leave();
      return true;
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        out.kind = Value::Kind::number;
        return r.read_number(out.number);
      }
      return r.fail_at_next("expected value");
  }
}

void write_compact(std::string& out, const Value& value) {
  switch (value.kind) {
    case Value::Kind::null: out += "null"; return;
    case Value::Kind::boolean: out += value.boolean ? "true" : "false"; return;
    case Value::Kind::string: append_string(out, value.string); return;
    case Value::Kind::number:
      switch (value.number.kind) {
        case Number::Kind::unsigned_int: out += std::to_string(value.number.u); return;
        case Number::Kind::signed_int: out += std::to_string(value.number.i); return;
        case Number::Kind::floating: append_json_float(out, value.number.f); return;
      }
      return;
    case Value::Kind::array: {
      out.push_back('[');
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        if (i) out.push_back(',');
        write_compact(out, value.items[i]);
      }
      out.push_back(']');
      return;
    }
    case Value::Kind::object: {
      std::vector<const Member*> order;
      for (const auto& m : value.members) order.push_back(&m);
      std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->key < b->key; });
      out.push_back('{');
      bool first = true;
      for (std::size_t i = 0; i < order.size(); ++i) {
        if (i + 1 < order.size() && order[i + 1]->key == order[i]->key) continue;  // a later one wins
        if (!first) out.push_back(',');
        first = false;
        append_string(out, order[i]->key);
        out.push_back(':');
        write_compact(out, order[i]->value);
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace pelmar::json
