#pragma once
// A result as one string to compare: its error text, or "<ok>" when it holds a value.
#include <string>

namespace pelmar::test {

template <class R>
std::string err(const R& r) {
  return r ? std::string("<ok>") : r.error();
}

}  // namespace pelmar::test
