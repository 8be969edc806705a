#pragma once
// The two records the agent keeps in a local file, the session and the default
// printer, behind one shape, so that what both stores promise is tested once
// over both (typed suites over LocalStores).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "agent/session_store.hpp"
#include "core/result.hpp"
#include "platform/platform.hpp"
#include "printer/default_printer.hpp"

namespace pelmar::test {

// session.json (the tokens go through the platform's data protection).
struct SessionFileStore {
  using Store = SessionStore;
  using Value = InternalSession;
  static constexpr const char* kFile = "session.json";
  static constexpr const char* kNothingRestored = "[Pelmar] Nenhuma sessão salva.";
  static constexpr const char* kRemoved = "[Pelmar] Sessão removida.";
  static constexpr const char* kAccessFailed = "Erro ao acessar sessão";
  static constexpr const char* kFolderFailed = "Erro criando diretório da sessão: ";
  static constexpr const char* kWriteFailed = "Erro salvando sessão: ";
  static constexpr const char* kRemoveFailed = "Erro removendo sessão: ";

  static Store restore(const std::filesystem::path& path, const Platform& platform) {
    return restore_session(path, platform);
  }
  // A store that read nothing and said nothing.
  static Store empty(const std::filesystem::path& path, const Platform& platform) {
    return Store(std::make_shared<Store::State>(std::nullopt, path, platform));
  }
  static Status save(const Store& store, Value value) { return store_session(store, std::move(value)); }
  static Status clear(const Store& store) { return clear_session(store); }
  static std::optional<Value> snapshot(const Store& store) { return session_snapshot(store); }
  // A record whose one free text is `text`: the file grows by one byte with each byte of it.
  static Value record(std::string text) {
    return {"user-tok", "agent-tok", {"u", std::move(text), "a@x"}, {}, {}, {}, {}};
  }
  static std::optional<std::string> text_of(const std::optional<Value>& value) {
    if (!value) return std::nullopt;
    return value->user.name;
  }
};

// printer.json.
struct PrinterFileStore {
  using Store = PrinterSettingsStore;
  using Value = SavedPrinter;
  static constexpr const char* kFile = "printer.json";
  static constexpr const char* kNothingRestored = "[Pelmar] Nenhuma impressora padrão configurada.";
  static constexpr const char* kRemoved = "[Pelmar] Impressora padrão removida.";
  static constexpr const char* kAccessFailed = "Erro ao acessar configuração da impressora";
  static constexpr const char* kFolderFailed = "Erro criando diretório de configuração: ";
  static constexpr const char* kWriteFailed = "Erro salvando impressora padrão: ";
  static constexpr const char* kRemoveFailed = "Erro removendo configuração da impressora: ";

  static Store restore(const std::filesystem::path& path, const Platform& platform) {
    return restore_default_printer(path, platform);
  }
  static Store empty(const std::filesystem::path& path, const Platform& platform) {
    return Store(std::make_shared<Store::State>(std::nullopt, path, platform));
  }
  static Status save(const Store& store, Value value) { return save_default_printer(store, std::move(value)); }
  static Status clear(const Store& store) { return remove_default_printer(store); }
  static std::optional<Value> snapshot(const Store& store) { return default_printer_snapshot(store); }
  static Value record(std::string text) {
    SavedPrinter printer;
    printer.system_name = std::move(text);
    return printer;
  }
  static std::optional<std::string> text_of(const std::optional<Value>& value) {
    if (!value) return std::nullopt;
    return value->system_name;
  }
};

using LocalStores = ::testing::Types<SessionFileStore, PrinterFileStore>;

}  // namespace pelmar::test
