#pragma once
// A whole JSON value kept as read, for readers that decide only after seeing
// all of it (and quote refused values in their messages).
#include <string>
#include <vector>

#include "json/reader.hpp"

namespace pelmar::json {

// Not a std::pair: a pair of a type still being defined does not compile
// everywhere (clang with libstdc++).
struct Member;

struct Value {
  enum class Kind { null, boolean, number, string, array, object } kind = Kind::null;
  bool boolean = false;
  Number number;
  std::string string;
  std::vector<Value> items;
  std::vector<Member> members;  // document order, repeats kept
};

struct Member {
  std::string key;
  Value value;
};

// Reads one value of any type; its arrays and objects count toward the
// nesting limit.
bool read_any(Reader& r, Value& out);

// Compact JSON: object keys in ascending byte order, a repeated key once with
// its last value, floats in shortest form.
void write_compact(std::string& out, const Value& value);

}  // namespace pelmar::json
