// session.json and printer.json: what restoring reads and says, over one
// table of file texts per store, and what both do with what is not a file of
// theirs. Each record's exact bytes are in its own file test.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/support/fake_protection.hpp"
#include "agent/support/local_stores.hpp"
#include "core/console.hpp"
#include "support/within_time.hpp"
#include "temp_dir.hpp"

// Printers are spelled with only the fields a case is about.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace pelmar {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// One row of a restore table: the bytes put at the store's path, the value snapshot must give
// afterwards, and every console text restoring prints, in order.
template <class Value>
struct RestoreCase {
  // Shown by SCOPED_TRACE, so a failing row can be found in the loop's output.
  const char* name;
  std::string file;  // the whole file's bytes
  // nullopt means the store holds nothing after restoring.
  std::optional<Value> value;
  // Compared as a whole, so a missing line, an extra line or a reordered line fails the row.
  std::vector<std::string> lines;
};

// Only declared here; each store kind gets its own specialization below, so a kind without one
// cannot link.
template <class Kind>
std::vector<RestoreCase<typename Kind::Value>> restore_cases();

// Session rows: a refused file prints the parser's reason and then the nothing-saved line, except
// "not UTF-8", which prints only the latter. Unknown keys are skipped, a repeated key is refused,
// and tokens are accepted either clear or in their protected form.
template <>
std::vector<RestoreCase<InternalSession>> restore_cases<test::SessionFileStore>() {
  const UserResponse user{"u-1", "Ana", "ana@loja.com"};
  const std::string user_json = R"({"id":"u-1","name":"Ana","email":"ana@loja.com"})";
  // Signed in only: no agent token and the four store fields unset, which is what a file with just
  // user_token and user restores to.
  const InternalSession signed_in{"tok-u", std::nullopt, user, {}, {}, {}, {}};
  const InternalSession registered{"tok-u", "tok-a", user, "t-1", "s-1", "a-1", "Loja Centro"};
  // How FakeProtection stores the token; restoring must turn it back into "tok-u".
  const std::string sealed_u = FakeProtection::stored("tok-u");
  const std::string sealed_a = FakeProtection::stored("tok-a");
  const std::string none = "[Pelmar] Nenhuma sessão salva.";
  const std::string restored = "[Pelmar] Sessão restaurada.";
  const std::string with_agent = "[Pelmar] Print Agent registrado e token do agente restaurado.";
  auto failed = [](std::string why) { return "[Pelmar] Não foi possível restaurar a sessão: " + why; };
  // The array form takes the seven fields in order. Six elements restore with store_name unset,
  // five are refused as too short, and eight fail on trailing characters.
  return {
      {"empty", "", std::nullopt, {failed("EOF while parsing a value at line 1 column 0"), none}},
      {"blank", " \n ", std::nullopt, {failed("EOF while parsing a value at line 2 column 1"), none}},
      {"signed in, clear token", R"({"user_token":"tok-u","user":)" + user_json + "}", signed_in, {restored}},
      {"signed in, protected token", R"({"user_token":")" + sealed_u + R"(","user":)" + user_json + "}",
       signed_in, {restored}},
      {"registered",
       R"({"user_token":")" + sealed_u + R"(","agent_token":")" + sealed_a + R"(","user":)" + user_json +
           R"(,"tenant_id":"t-1","store_id":"s-1","agent_id":"a-1","store_name":"Loja Centro"})",
       registered,
       {restored, with_agent}},
      {"agent without token",
       R"({"user_token":"tok-u","agent_token":null,"user":)" + user_json + R"(,"agent_id":"a-1"})",
       InternalSession{"tok-u", std::nullopt, user, {}, {}, "a-1", {}},
       {restored, "[Pelmar] Print Agent registrado, mas sem token do agente salvo."}},
      {"extra key", R"({"theme":{"x":[1,2]},"user_token":"tok-u","user":)" + user_json + "}", signed_in, {restored}},
      {"without user", R"({"user_token":"tok-u"})", std::nullopt,
       {failed("missing field `user` at line 1 column 22"), none}},
      {"key twice", R"({"user_token":"a","user_token":"b","user":)" + user_json + "}", std::nullopt,
       {failed("duplicate field `user_token` at line 1 column 30"), none}},
      {"token not a string", R"({"user_token":7,"user":)" + user_json + "}", std::nullopt,
       {failed("invalid type: integer `7`, expected a string at line 1 column 15"), none}},
      {"trailing text", R"({"user_token":"tok-u","user":)" + user_json + "} x", std::nullopt,
       {failed("trailing characters at line 1 column 80"), none}},
      {"array form", R"(["tok-u","tok-a",)" + user_json + R"(,"t-1","s-1","a-1","Loja Centro"])", registered,
       {restored, with_agent}},
      {"array form ending after agent_id", R"(["tok-u","tok-a",)" + user_json + R"(,"t-1","s-1","a-1"])",
       InternalSession{"tok-u", "tok-a", user, "t-1", "s-1", "a-1", std::nullopt},
       {restored, with_agent}},
      {"array form too short", R"(["tok-u",null,)" + user_json + R"(,null,null])", std::nullopt,
       {failed("invalid length 5, expected struct InternalSession with 7 elements at line 1 column 73"), none}},
      {"array form too long", R"(["tok-u",null,)" + user_json + R"(,null,null,null,null,null])", std::nullopt,
       {failed("trailing characters at line 1 column 84"), none}},
      {"byte-order mark", "\xEF\xBB\xBF" R"({"user_token":"tok-u","user":)" + user_json + "}", std::nullopt,
       {failed("expected value at line 1 column 1"), none}},
      {"top-level null", "null", std::nullopt,
       {failed("invalid type: null, expected struct InternalSession at line 1 column 4"), none}},
      {"not UTF-8", "{\"user_token\":\"tok-\xff\",\"user\":" + user_json + "}", std::nullopt, {none}},
  };
}

// A file the printer store refuses is not reported: only the line that there is none.
template <>
std::vector<RestoreCase<SavedPrinter>> restore_cases<test::PrinterFileStore>() {
  // A default printer: what both "{}" and "[]" restore to.
  const SavedPrinter blank{};
  // Nine values, in the same order as the array form in the "array of nine" row.
  const SavedPrinter full{"EPSON TM", "windows_spooler", "driver", 80, 1208, 3605, "SN1", "Epson", "TM-T20"};
  // Unlike the session store, the printer store prints no reason, only this line.
  const std::vector<std::string> none{"[Pelmar] Nenhuma impressora padrão configurada."};
  // A restored printer always prints two lines: its name, then its connection type.
  auto restored = [](std::string name, std::string connection) {
    return std::vector<std::string>{"[Pelmar] Impressora padrão restaurada: " + name,
                                    "[Pelmar] Tipo de conexão restaurado: " + connection};
  };
  // With no system_name or connection_type, the lines carry "Impressora" and "desconhecido" in
  // their place.
  const auto unnamed = restored("Impressora", "desconhecido");
  // Surrounding whitespace is accepted but a byte-order mark is not. Null is allowed for string
  // fields and paper_width_mm but not for vendor_id. Ids must be whole numbers from 0 to 65535, so
  // -1, 65536, 80.0 and "1208" are all refused, as is a tenth array value.
  return {
      {"empty object", "{}", blank, unnamed},
      {"empty array", "[]", blank, unnamed},
      {"white space around", " \t\r\n{}\n ", blank, unnamed},
      {"every key",
       R"({"system_name":"EPSON TM","connection_type":"windows_spooler","print_mode":"driver","paper_width_mm":80,)"
       R"("vendor_id":1208,"product_id":3605,"serial_number":"SN1","manufacturer":"Epson","product":"TM-T20"})",
       full, restored("EPSON TM", "windows_spooler")},
      {"array of nine", R"(["EPSON TM","windows_spooler","driver",80,1208,3605,"SN1","Epson","TM-T20"])", full,
       restored("EPSON TM", "windows_spooler")},
      {"short array takes defaults", R"(["EPSON TM",null,"escpos"])",
       SavedPrinter{.system_name = "EPSON TM", .print_mode = "escpos"}, restored("EPSON TM", "desconhecido")},
      {"unknown key ignored", R"({"color":[{"deep":true}],"system_name":"P1"})", SavedPrinter{.system_name = "P1"},
       restored("P1", "desconhecido")},
      {"nulls for optional values", R"({"system_name":null,"paper_width_mm":null,"product":null})", blank, unnamed},
      {"values not validated here", R"({"paper_width_mm":100,"print_mode":"laser"})",
       SavedPrinter{.print_mode = "laser", .paper_width_mm = 100}, unnamed},
      {"largest ids", R"({"vendor_id":65535,"product_id":0,"paper_width_mm":65535})",
       SavedPrinter{.paper_width_mm = 65535, .vendor_id = 65535}, unnamed},
      {"empty file", "", std::nullopt, none},
      {"byte-order mark", "\xEF\xBB\xBF{}", std::nullopt, none},
      {"top-level null", "null", std::nullopt, none},
      {"vendor_id null", R"({"vendor_id":null})", std::nullopt, none},
      {"key twice", R"({"product":"A","product":"A"})", std::nullopt, none},
      {"text after the object", "{} x", std::nullopt, none},
      {"tenth value", R"([null,null,null,null,0,0,null,null,null,null])", std::nullopt, none},
      {"negative id", R"({"vendor_id":-1})", std::nullopt, none},
      {"id too large", R"({"product_id":65536})", std::nullopt, none},
      {"fractional width", R"({"paper_width_mm":80.0})", std::nullopt, none},
      {"id as text", R"({"vendor_id":"1208"})", std::nullopt, none},
      {"name as number", R"({"system_name":5})", std::nullopt, none},
      {"not UTF-8", "{\"system_name\":\"\xff\"}", std::nullopt, none},
      {"unclosed", R"({"system_name":"P1")", std::nullopt, none},
  };
}

// Each typed test gets a fresh temporary folder, a platform built on the fake protection so the
// protected tokens in the table can be read back, and a capture of the console.
template <class Kind>
class LocalStoreFile : public ::testing::Test {
 protected:
  // Placed directly in the temporary folder, so the file's folder always exists.
  fs::path path() const { return dir.path() / Kind::kFile; }
  TempDir dir;
  FakeProtection protection;
  // Declared after protection, so protection is already constructed when platform_with receives
  // it.
  Platform platform = platform_with(protection);
  ConsoleCapture console;
};
// Every test below runs once for each store kind in test::LocalStores.
TYPED_TEST_SUITE(LocalStoreFile, test::LocalStores);

TYPED_TEST(LocalStoreFile, RestoresWhatTheFileHolds) {
  using Kind = TypeParam;
  for (const auto& c : restore_cases<Kind>()) {
    SCOPED_TRACE(c.name);
    // Every row rewrites the same path, so each restore sees only that row's bytes.
    write_all(this->path(), c.file);
    // Clearing here leaves only this row's lines to compare.
    this->console.clear();
    auto store = Kind::restore(this->path(), this->platform);
    EXPECT_EQ(Kind::snapshot(store), c.value);
    EXPECT_EQ(this->console.texts(), c.lines);
    EXPECT_EQ(read_all(this->path()), c.file);  // restoring never changes the file
  }
}

// Neither a missing file nor a folder at the path gives a value or a reason line: only the
// nothing-restored line, once per restore.
TYPED_TEST(LocalStoreFile, MissingFileOrFolderInItsPlaceRestoresNothing) {
  using Kind = TypeParam;
  EXPECT_EQ(Kind::snapshot(Kind::restore(this->path(), this->platform)), std::nullopt);
  // Created after the first restore, so the same path is tried both ways.
  fs::create_directory(this->path());
  EXPECT_EQ(Kind::snapshot(Kind::restore(this->path(), this->platform)), std::nullopt);
  // Both lines go to standard output, not to the error stream.
  EXPECT_THAT(this->console.lines(), ElementsAre(ConsoleLine{Stream::out, Kind::kNothingRestored},
                                                 ConsoleLine{Stream::out, Kind::kNothingRestored}));
}

#ifndef _WIN32
// A pipe or a device at the path is refused at once with the line of an
// unreadable file.
TYPED_TEST(LocalStoreFile, PipeOrDeviceInItsPlaceRestoresNothingWithoutWaiting) {
  using Kind = TypeParam;
  // Restore and snapshot are wrapped in one call, so within_time can bound the whole restore.
  auto restored = [&] { return Kind::snapshot(Kind::restore(this->path(), this->platform)); };
  // A fresh named pipe with no writer; under POSIX, opening it to read would block until a writer
  // appears.
  ASSERT_EQ(::mkfifo(this->path().c_str(), 0600), 0);
  // As the assertion message below says, the result is empty when the restore did not return in
  // time.
  auto from_pipe = testing::within_time(restored);
  ASSERT_TRUE(from_pipe) << "restoring waits on the pipe";
  EXPECT_EQ(*from_pipe, std::nullopt);
  fs::remove(this->path());
  // /dev/zero yields zero bytes without end, so reading it to its end never finishes.
  fs::create_symlink("/dev/zero", this->path());
  auto from_device = testing::within_time(restored);
  ASSERT_TRUE(from_device) << "restoring reads the device without end";
  EXPECT_EQ(*from_device, std::nullopt);
  // Both refusals print the nothing-restored line, the same as an unreadable file.
  EXPECT_THAT(this->console.texts(), ElementsAre(Kind::kNothingRestored, Kind::kNothingRestored));
}
#endif

// Copies left by saves that were killed may hold tokens: restoring and saving remove them.
TYPED_TEST(LocalStoreFile, RestoreAndSaveRemoveCopiesLeftByInterruptedSaves) {
  using Kind = TypeParam;
  // Named after the store file with a ".tmp-" suffix, in the same folder as the store file.
  const fs::path stale = this->dir.path() / (std::string(Kind::kFile) + ".tmp-31337-7");
  auto left_over = [&] { return fs::exists(stale); };
  // Token-shaped content, standing for what an interrupted save could leave behind.
  std::ofstream(stale) << R"({"user_token":"old"})";
  auto store = Kind::restore(this->path(), this->platform);
  EXPECT_FALSE(left_over());
  // Written again because the restore above deleted it; save must delete it on its own.
  std::ofstream(stale) << R"({"user_token":"old"})";
  ASSERT_TRUE(Kind::save(store, Kind::record("Ana")));
  EXPECT_FALSE(left_over());
  // Removing the leftover copy must not stop save from writing the real file.
  EXPECT_TRUE(fs::exists(this->path()));
}

}  // namespace
}  // namespace pelmar
