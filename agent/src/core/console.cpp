#include "core/console.hpp"

#include "core/unicode.hpp"

#include <cstdio>
#include <mutex>

namespace pelmar {
namespace {

std::mutex g_mutex;
std::vector<ConsoleLine>* g_capture = nullptr;

void write_line(Stream stream, std::string_view message) {
  // Texts of the service and the printers reach the console: nothing in a
  // line may drive the terminal, and a line is UTF-8 whatever it carries.
  std::string line = "[Pelmar] " + shown_text(to_valid_utf8(message));
  std::lock_guard lock(g_mutex);
  if (g_capture != nullptr) {
    g_capture->push_back({stream, std::move(line)});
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
  g_capture = new std::vector<ConsoleLine>();
}

ConsoleCapture::~ConsoleCapture() {
  std::lock_guard lock(g_mutex);
  delete g_capture;
  g_capture = nullptr;
}

std::vector<ConsoleLine> ConsoleCapture::lines() const {
  std::lock_guard lock(g_mutex);
  return *g_capture;
}

std::vector<std::string> ConsoleCapture::texts() const {
  std::vector<std::string> out;
  for (auto& l : lines()) out.push_back(l.text);
  return out;
}

void ConsoleCapture::clear() {
  std::lock_guard lock(g_mutex);
  g_capture->clear();
}

}  // namespace pelmar
