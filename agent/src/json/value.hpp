#pragma once
// A whole JSON value kept as read, for readers that decide only after seeing
// all of it (and quote refused values in their messages).
#include <string>
#include <utility>
#include <vector>

#include "json/reader.hpp"

namespace pelmar::json {

struct Value {
  enum class Kind { null, boolean, number, string, array, object } kind = Kind::null;
  bool boolean = false;
  Number number;
  std::string string;
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;  // document order, repeats kept
};

// Reads one value of any type; its arrays and objects count toward the
// nesting limit.
bool read_any(Reader& r, Value& out);

// Compact JSON: object keys in ascending byte order, a repeated key once with
// its last value, floats in shortest form.
void write_compact(std::string& out, const Value& value);

}  // namespace pelmar::json
