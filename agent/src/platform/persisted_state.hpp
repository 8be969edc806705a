#pragma once
// A record kept in memory behind a damaged lock and in one local file: the
// snapshot, replace-and-save, clear-and-remove and the order of the file work
// that the session and the default printer share. Each record brings a codec
// with its file form and its texts:
//
//   struct Codec {
//     using Value = …;
//     static constexpr PersistedTexts texts{…};
//     Result<Value> decode(std::string_view text) const;         // the file's text
//     Result<std::string> encode(const Value& value) const;      // the file's bytes
//     void report_saved(const Value& value) const;               // console lines after a save
//   };
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/console.hpp"
#include "core/guarded.hpp"
#include "core/result.hpp"
#include "platform/files.hpp"

namespace pelmar {

// A record's texts. The *_failed ones lead the reason ("…: " included).
struct PersistedTexts {
  std::string_view access_failed;    // the lock is damaged
  std::string_view nothing_to_save;  // the value was cleared before the save
  std::string_view folder_failed;
  std::string_view encode_failed;
  std::string_view write_failed;
  std::string_view remove_failed;
  std::string_view removed;  // console line once the file is gone
};

template <class Codec>
class PersistedState {
 public:
  using Value = typename Codec::Value;

  PersistedState(std::optional<Value> initial, std::filesystem::path file, FileSystem& files, Codec codec)
      : value(std::move(initial)), path(std::move(file)), files_(files), codec_(std::move(codec)) {}
  PersistedState(const PersistedState&) = delete;
  PersistedState& operator=(const PersistedState&) = delete;

  // What the file at `file` holds: none when there is no readable UTF-8 text
  // there, the codec's error when it refuses the text. The file is never
  // changed; temporary files left by an interrupted save are removed.
  static std::optional<Result<Value>> load(FileSystem& files, const std::filesystem::path& file,
                                           const Codec& codec) {
    auto text = read_text(files, file);
    if (!text) return std::nullopt;
    return codec.decode(*text);
  }

  // The file's text before decoding, for a record that treats some refusals
  // of its codec apart; same rules as load.
  static std::optional<std::string> read_text(FileSystem& files, const std::filesystem::path& file) {
    files.remove_stale_temporaries(file);
    return read_utf8_file(files, file);
  }

  // A copy of the value; none when it is absent or the lock is damaged.
  std::optional<Value> snapshot() {
    auto copy = value.with([](std::optional<Value>& current) { return current; });
    if (!copy) return std::nullopt;
    return *std::move(copy);
  }

  // f(std::optional<Value>&) under the lock; the access text when the lock is damaged.
  template <class F>
  auto change(F&& f) {
    auto changed = value.with(std::forward<F>(f));
    using Out = typename decltype(changed)::value_type;
    if (!changed) return Result<Out>(fail(std::string(Codec::texts.access_failed)));
    return Result<Out>(*std::move(changed));
  }

  Status replace_and_save(Value fresh) {
    auto replaced = change([&](std::optional<Value>& current) { current = std::move(fresh); });
    if (!replaced) return fail(std::move(replaced).error());
    return save();
  }

  // Writes a copy taken under the file order, so the file ends up holding
  // what memory holds once the last change is saved. The lock of the value is
  // never held during file work.
  Status save() {
    std::optional<Value> copy;
    {
      std::lock_guard order(file_order_);
      copy = snapshot();
      if (!copy) return fail(std::string(Codec::texts.nothing_to_save));
      auto folder = files_.create_parent_dirs(path);
      if (!folder) return fail(std::string(Codec::texts.folder_failed) + folder.error());
      files_.remove_stale_temporaries(path);
      auto bytes = codec_.encode(*copy);
      if (!bytes) return fail(std::string(Codec::texts.encode_failed) + bytes.error());
      auto written = files_.write_file_replacing(path, *bytes);
      if (!written) return fail(std::string(Codec::texts.write_failed) + written.error());
    }
    codec_.report_saved(*copy);
    return {};
  }

  // The value becomes none even when removing the file then fails.
  Status clear_and_remove() {
    auto cleared = change([](std::optional<Value>& current) { current.reset(); });
    if (!cleared) return fail(std::move(cleared).error());
    {
      std::lock_guard order(file_order_);
      auto removed = files_.remove_file_if_present(path);
      if (!removed) return fail(std::string(Codec::texts.remove_failed) + removed.error());
    }
    console_out(Codec::texts.removed);
    return {};
  }

  Guarded<std::optional<Value>> value;
  const std::filesystem::path path;

 private:
  FileSystem& files_;
  Codec codec_;
  std::mutex file_order_;  // orders saves and removals, never the value's lock
};

}  // namespace pelmar
