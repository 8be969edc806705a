/*
 * Reads any JSON value into a Value tree by dispatching on its first character and recursing into
 * array elements and object members, and writes such a tree back as compact JSON. Arrays and
 * objects go through the Reader's enter and leave, the same nesting count that record readers use.
 * read_any sets the kind before reading the body, so a failed read leaves a partly filled Value.
 * On output, object keys are sorted and repeats collapsed, so members do not come out in document
 * order.
 */
#include "json/value.hpp"

#include <algorithm>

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
        // The element is appended before it is read, so a failure leaves a partial last element in
        // `items`.
        if (!read_any(r, out.items.emplace_back())) return false;
      }
      // next_element reports the end without taking the closing bracket; bump consumes it before
      // the nesting level is left.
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
        // The member is stored with its key before the colon is checked; repeated keys each get
        // their own entry, in document order.
        auto& member = out.members.emplace_back(Member{std::string(key), Value{}});
        if (!r.expect_colon() || !read_any(r, member.value)) return false;
      }
      r.bump();
      r.leave();
      return true;
    }
    default:
      // Only '-' or a digit can start a number, so input such as "+1" or ".5" ends in "expected
      // value".
      if (c == '-' || (c >= '0' && c <= '9')) {
        out.kind = Value::Kind::number;
        return r.read_number(out.number);
      }
      return r.fail_at_next("expected value");
  }
}

namespace {

void write_value(JsonWriter& w, const Value& value) {
  switch (value.kind) {
    case Value::Kind::null: w.null(); return;
    case Value::Kind::boolean: w.boolean(value.boolean); return;
    case Value::Kind::string: w.string(value.string); return;
    case Value::Kind::number:
      switch (value.number.kind) {
        case Number::Kind::unsigned_int: w.unsigned_integer(value.number.u); return;
        case Number::Kind::signed_int: w.integer(value.number.i); return;
        case Number::Kind::floating: w.floating(value.number.f); return;
      }
      return;
    case Value::Kind::array:
      w.begin_array();
      for (const auto& item : value.items) write_value(w, item);
      w.end_array();
      return;
    case Value::Kind::object: {
      std::vector<const Member*> order;
      for (const auto& m : value.members) order.push_back(&m);
      // A stable sort keeps members with equal keys in document order, so within a run of one key
      // the last entry is the latest one read.
      std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->key < b->key; });
      w.begin_object();
      for (std::size_t i = 0; i < order.size(); ++i) {
        // Example: members b:1, a:2, b:3 sort to a:2, b:1, b:3; b:1 is skipped and the output is
        // {"a":2,"b":3}.
        if (i + 1 < order.size() && order[i + 1]->key == order[i]->key) continue;  // a later one wins
        w.key(order[i]->key);
        write_value(w, order[i]->value);
      }
      w.end_object();
      return;
    }
  }
}

}  // namespace

void write_compact(std::string& out, const Value& value) {
  JsonWriter w(out);
  write_value(w, value);
}

}  // namespace pelmar::json
