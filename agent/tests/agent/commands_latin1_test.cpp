// Under a Latin-1 locale the C library's error texts are not UTF-8: a command
// whose file step fails still answers its error, as UTF-8 text the page can
// show, with the system's words read in the locale's encoding.
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/commands.hpp"
#include "core/unicode.hpp"
#include "latin1_locale.hpp"
#include "support/command_harness.hpp"

namespace pelmar {
namespace {

using namespace pelmar::testing;
using nlohmann::json;

// strerror(EISDIR) of the Brazilian Portuguese C library, as UTF-8.
constexpr const char* kIsADirectory = "É um diretório (os error 21)";

json spooler_page_printer() { return {{"system_name", "Caixa"}, {"connection_type", "windows_spooler"}}; }

TEST(CommandsUnderLatin1Locale, FailedFileStepsAnswerUtf8Errors) {
  Latin1Locale locale;
  if (!locale.why_unavailable().empty()) GTEST_SKIP() << locale.why_unavailable();
  struct Case {
    const char* command;
    json args;
    const char* file;  // a folder stands where the command writes or removes it
  };
  const Case cases[] = {
      {"logout", json::object(), "session.json"},
      {"set_default_printer", {{"printer", spooler_page_printer()}}, "printer.json"},
      {"clear_default_printer", json::object(), "printer.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    CommandHarness h;
    std::filesystem::create_directory(h.dir.path() / c.file);
    auto out = h.call(c.command, c.args);
    ASSERT_TRUE(out.reply.has_value()) << "no answer";
    EXPECT_EQ(out.answers, 1);
    EXPECT_FALSE(out.reply->ok);
    EXPECT_TRUE(is_valid_utf8(out.reply->text)) << shown_text(out.reply->text);
    EXPECT_TRUE(out.reply->text.ends_with(kIsADirectory)) << out.reply->text;
  }
}

}  // namespace
}  // namespace pelmar
