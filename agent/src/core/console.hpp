#pragma once
// Console lines: each written whole, prefixed "[Pelmar] ", ending in a line feed.
#include <string>
#include <string_view>
#include <vector>

namespace pelmar {

enum class Stream { out, err };

void console_out(std::string_view message);  // standard output
void console_err(std::string_view message);  // standard error

struct ConsoleLine {
  Stream stream;
  std::string text;  // the whole line, prefix included, without line feed
  bool operator==(const ConsoleLine&) const = default;
};

// While alive, lines go to this capture instead of the real streams (tests).
// Captures may nest or overlap: each one alive when a line is written holds it.
class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  std::vector<ConsoleLine> lines() const;
  std::vector<std::string> texts() const;  // every line, either stream
  void clear();

 private:
  friend struct ConsoleSink;
  std::vector<ConsoleLine> lines_;  // guarded by the console's lock
};

}  // namespace pelmar
