// session.json and printer.json as found on disk: whatever restores is saved
// again and restores to the same value.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "agent/session_store.hpp"
#include "agent/support/fake_protection.hpp"
#include "core/console.hpp"
#include "fuzz_check.hpp"
#include "printer/default_printer.hpp"

namespace {

namespace fs = std::filesystem;

// The folder goes when the process ends: libFuzzer ends a run through exit().
class Folder {
 public:
  // mkdtemp replaces the trailing XXXXXX of the pattern in place, which is why the writable buffer
  // of the string is passed and path_ is taken from it afterwards; a null return stops the fuzzer
  // through check.
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "pelmar-fuzz-files.XXXXXX").string();
    pelmar::fuzz::check(::mkdtemp(pattern.data()) != nullptr, "a temporary folder");
    path_ = pattern;
  }
  // The error_code overload keeps a failed removal from throwing out of a destructor that runs
  // during exit().
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // Copies are deleted so that exactly one object owns and removes the folder.
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A function-local static is made on the first call and destroyed at exit, so every input of the
// process shares one folder and each run rewrites the same two file names in it.
const fs::path& folder() {
  static const Folder dir;
  return dir.path();
}

// trunc drops whatever a longer earlier input left in the file; binary keeps every fuzz byte as it
// is, newlines and zeros included.
void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The property: write the bytes, restore them, and only if the snapshot holds a value, save that
// value and restore again from the same path; the second snapshot must equal the first.
template <class Restore, class Snapshot, class Save>
void round_trip(const fs::path& path, std::string_view bytes, Restore restore, Snapshot snapshot, Save save) {
  write_file(path, bytes);
  auto first = restore(path);
  auto value = snapshot(first);
  // An input that restores to nothing gives no value to save, so there is nothing to compare.
  if (!value) return;
  pelmar::fuzz::check(save(first).has_value(), "a restored value can be saved");
  auto second = restore(path);
  pelmar::fuzz::check(snapshot(second) == value, "a saved value restores the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelmar;
  // Both are statics, built once for the process and not once per input.
  static FakeProtection protection;
  static const Platform platform = platform_with(protection);
  ConsoleCapture quiet;  // restores and saves say what they did
  std::string_view input = fuzz::bytes(data, size);
  // An even selector exercises session.json and an odd one printer.json.
  if (fuzz::take_selector(input) % 2 == 0) {
    round_trip(
        folder() / "session.json", input, [](const auto& path) { return restore_session(path, platform); },
        session_snapshot, save_session);
  } else {
    // The printer save needs the settings as a separate argument; the dereference is reached only
    // after round_trip has seen a value in the snapshot of that same store.
    round_trip(
        folder() / "printer.json", input, [](const auto& path) { return restore_default_printer(path, platform); },
        default_printer_snapshot,
        [](const PrinterSettingsStore& store) { return save_default_printer(store, *default_printer_snapshot(store)); });
  }
  return 0;
}
