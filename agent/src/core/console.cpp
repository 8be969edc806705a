#include "core/console.hpp"

#include "core/unicode.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace pelmar {

// The one sink: the real streams, or the captures alive at the time.
struct ConsoleSink {
  static void hold(Stream stream, const std::string& line, const std::vector<ConsoleCapture*>& captures) {
    for (ConsoleCapture* capture : captures) capture->lines_.push_back({stream, line});
  }
};

namespace {

std::mutex g_mutex;
std::vector<ConsoleCapture*> g_captures;

void write_line(Stream stream, std::string_view message) {
  // Texts of the service and the printers reach the console: nothing in a
  // line may drive the terminal, and a line is UTF-8 whatever it carries.
  std::string line = "[Pelmar] " + shown_text(to_valid_utf8(message));
  std::lock_guard lock(g_mutex);
  if (!g_captures.empty()) {
    ConsoleSink::hold(stream, line, g_captures);
    return;
  }
  line.push_back('\n');
  std::FILE* f = stream == Stream::out ? stdout : stderr;
  std::fwrite(line.data(), 1, line.size(), f);
  std::fflush(f);
}

}  // namespace

void console_out(std::string_view message) { write_line(Stream::out, message); }
void console_err(std::string_view message) { write_line(Stream::err, message); }

ConsoleCapture::ConsoleCapture() {
  std::lock_guard lock(g_mutex);
  g_captures.push_back(this);
}

ConsoleCapture::~ConsoleCapture() {
  std::lock_guard lock(g_mutex);
  std::erase(g_captures, this);
}

std::vector<ConsoleLine> ConsoleCapture::lines() const {
  std::lock_guard lock(g_mutex);
  return lines_;
}

std::vector<std::string> ConsoleCapture::texts() const {
  std::vector<std::string> out;
  for (auto& l : lines()) out.push_back(l.text);
  return out;
}

void ConsoleCapture::clear() {
  std::lock_guard lock(g_mutex);
  lines_.clear();
}

}  // namespace pelmar
