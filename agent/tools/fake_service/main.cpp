// pelmar-fake-service [--port N] [--seed FILE] [--state FILE]
// Serves the stand-in ordering service on 127.0.0.1 until SIGINT or SIGTERM.
// With --state, sessions, agents and jobs outlive the process in FILE.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "fake_service/fake_service.hpp"

namespace {

int usage(std::string_view problem) {
  std::cerr << "pelmar-fake-service: " << problem << "\n"
            << "usage: pelmar-fake-service [--port N] [--seed FILE] [--state FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string seed_path;
  std::string state_path;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if ((arg == "--port" || arg == "--seed" || arg == "--state") && i + 1 >= argc) return usage(std::string(arg) + " needs a value");
    if (arg == "--port") {
      std::string value = argv[++i];
      char* end = nullptr;
      long p = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || p < 0 || p > 65535) return usage("invalid port " + value);
      port = static_cast<int>(p);
    } else if (arg == "--seed") {
      seed_path = argv[++i];
    } else if (arg == "--state") {
      state_path = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      usage("serves a stand-in of the ordering service for tests and the demo");
      return 0;
    } else {
      return usage("unknown argument " + std::string(arg));
    }
  }

  pelmar::fake::Seed seed;
  if (!seed_path.empty()) {
    auto loaded = pelmar::fake::load_seed_file(seed_path);
    if (!loaded) {
      std::cerr << "pelmar-fake-service: " << loaded.error() << "\n";
      return 1;
    }
    seed = std::move(*loaded);
  }

  // Block the stop signals in every thread, so that only sigwait sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  pelmar::fake::FakeService service(std::move(seed));
  if (!state_path.empty()) {
    if (auto kept = service.keep_state_in(state_path); !kept) {
      std::cerr << "pelmar-fake-service: " << kept.error() << "\n";
      return 1;
    }
  }
  // One line per request on standard error; paths and statuses only, never
  // headers or bodies (they carry tokens and passwords).
  service.on_request([](const pelmar::fake::RequestRecord& r) {
    std::string line = r.method + " " + r.target + " -> " + std::to_string(r.status) + "\n";
    std::fputs(line.c_str(), stderr);
  });
  if (auto started = service.start(port); !started) {
    std::cerr << "pelmar-fake-service: " << started.error() << "\n";
    return 1;
  }
  std::cout << "listening on " << service.base_url() << std::endl;

  int sig = 0;
  sigwait(&stop_signals, &sig);
  service.stop();
  return 0;
}
