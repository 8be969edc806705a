/*
 * Tests the printer listing against a FakeSpooler and a ConsoleCapture. list_windows_printers
 * queries the spooler, logs a count line and one line per kept name, drops null or blank names,
 * and returns the printers sorted by compare_printer_names. Each fixture test first sets fields on
 * the fake (printers, size or count overrides, failures, messages), then makes one call and checks
 * the result, the console texts and the spooler's recorded calls. The SystemNames argument only
 * changes the system word in lines and errors. The last two tests pin down printer_display_name's
 * fallback and the ordering the sort relies on.
 */
#include "printer/listing.hpp"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/console.hpp"
#include "printer/support/fake_spooler.hpp"

namespace pelmar {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Dereferences system_name without a check, so only call it on printers that have one, as the
// listed printers here do.
std::vector<std::string> names_of(const std::vector<PrinterDevice>& printers) {
  std::vector<std::string> out;
  for (const auto& p : printers) out.push_back(*p.system_name);
  return out;
}

// Each test gets a fresh fake spooler and a console capture that records the lines logged during
// the test.
class ListingTest : public testing::Test {
 protected:
  FakeSpooler spooler;
  ConsoleCapture console;
};

// With no printers the listing still succeeds: the size query finds nothing, no second enum is
// made, and the "none found" line replaces the count line.
TEST_F(ListingTest, NoPrinterGivesAnEmptyListWithoutCountLine) {
  const auto printers = list_windows_printers(spooler, kWindowsNames);
  ASSERT_TRUE(printers);
  EXPECT_THAT(*printers, IsEmpty());
  EXPECT_THAT(console.texts(), ElementsAre("[Pelmar] Nenhuma impressora instalada encontrada."));
  EXPECT_THAT(spooler.calls, ElementsAre("enum"));
}

// The first enum passes an empty buffer to learn the size, and the second passes exactly
// printer_info4_size bytes. Three entries are counted, but the all-space name is dropped. The kept
// names keep their spaces, and " Cozinha " sorts first because a space byte is below "t".
TEST_F(ListingTest, TwoCallsWithAnExactZeroedBuffer) {
  spooler.printers = {u"Térmica", u"  ", u" Cozinha "};
  const auto printers = list_windows_printers(spooler, kWindowsNames);
  ASSERT_TRUE(printers);
  ASSERT_EQ(spooler.enum_buffer_sizes.size(), 2u);
  EXPECT_EQ(spooler.enum_buffer_sizes[0], 0u);
  EXPECT_EQ(spooler.enum_buffer_sizes[1], printer_info4_size(spooler.printers));
  // Count of entries, then each kept name as read; the blank one is dropped silently.
  EXPECT_THAT(console.texts(), ElementsAre("[Pelmar] Windows encontrou 3 impressora(s).",
                                           "[Pelmar] Impressora Windows: Térmica",
                                           "[Pelmar] Impressora Windows:  Cozinha "));
  EXPECT_THAT(names_of(*printers), ElementsAre(" Cozinha ", "Térmica"));
  // A listed printer carries its name as both system_name and product, has the spooler connection
  // type, and leaves every other field at its default.
  PrinterDevice expected;
  expected.system_name = " Cozinha ";
  expected.product = " Cozinha ";
  expected.connection_type = "windows_spooler";
  EXPECT_EQ(printers->front(), expected);
}

// A nonzero size with no entries is not treated as "no printers": the count line reports 0 instead
// of printing the "none found" line.
TEST_F(ListingTest, SizeWithoutEntriesGivesCountZero) {
  spooler.needed_override = 64;
  const auto printers = list_windows_printers(spooler, kWindowsNames);
  ASSERT_TRUE(printers);
  EXPECT_THAT(*printers, IsEmpty());
  EXPECT_THAT(console.texts(), ElementsAre("[Pelmar] Windows encontrou 0 impressora(s)."));
}

// The names table only swaps the system word in console lines and errors. In the second half the
// size query reports 8 bytes, too few for the entry, so the second enum fails and the error ends
// with the hex code and no system message.
TEST_F(ListingTest, LinesAndFailureNameTheSystemsSpooler) {
  struct Case {
    SystemNames names;
    std::vector<std::string> lines;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {kWindowsNames,
       {"[Pelmar] Windows encontrou 2 impressora(s).", "[Pelmar] Impressora Windows: Balcão",
        "[Pelmar] Impressora Windows: Cozinha"},
       "Erro ao listar impressoras do Windows: 0x8007007A"},
      {kLinuxNames,
       {"[Pelmar] CUPS encontrou 2 impressora(s).", "[Pelmar] Impressora CUPS: Balcão",
        "[Pelmar] Impressora CUPS: Cozinha"},
       "Erro ao listar impressoras do CUPS: 0x8007007A"},
  };
  for (const auto& c : cases) {
    FakeSpooler listed;
    listed.printers = {u"Balcão", u"Cozinha"};
    console.clear();
    ASSERT_TRUE(list_windows_printers(listed, c.names));
    EXPECT_THAT(console.texts(), testing::ElementsAreArray(c.lines));

    FakeSpooler grown;
    grown.printers = {u"Balcão"};
    grown.needed_override = 8;
    EXPECT_EQ(list_windows_printers(grown, c.names).error(), c.failure);
  }
}

// The null name and the whitespace-only name (em space plus tab) are dropped. The unpaired high
// surrogate becomes U+FFFD, whose three UTF-8 bytes sit between A and B.
TEST_F(ListingTest, NullAndUnpairedSurrogateNames) {
  spooler.printers = {std::nullopt, std::u16string(u"A\xD800" u"B"), u"\u2003\t"};
  const auto printers = list_windows_printers(spooler, kWindowsNames);
  ASSERT_TRUE(printers);
  EXPECT_THAT(names_of(*printers), ElementsAre("A\xEF\xBF\xBD" "B"));
}

// The failure is looked up in the fake's message table. The trailing CRLF is trimmed and the hex
// code is appended in parentheses. Nothing is logged for a failed listing.
TEST_F(ListingTest, SecondCallFailureGivesTheSystemErrorText) {
  spooler.printers = {u"A"};
  spooler.failures["enum"] = 5;
  spooler.messages[0x80070005] = "Acesso negado.\r\n";
  const auto printers = list_windows_printers(spooler, kWindowsNames);
  ASSERT_FALSE(printers);
  EXPECT_EQ(printers.error(), "Erro ao listar impressoras do Windows: Acesso negado. (0x80070005)");
  EXPECT_THAT(console.texts(), IsEmpty());
  EXPECT_THAT(spooler.calls, ElementsAre("enum", "enum"));  // no third try
}

// When the buffer sized by the first call is too small for the second, the listing fails rather
// than asking for the size again.
TEST_F(ListingTest, PrinterAddedBetweenTheCallsIsAnError) {
  spooler.printers = {u"Impressora grande"};
  spooler.needed_override = 8;  // the size query saw less than the second call finds
  const auto printers = list_windows_printers(spooler, kWindowsNames);
  ASSERT_FALSE(printers);
  EXPECT_EQ(printers.error(), "Erro ao listar impressoras do Windows: 0x8007007A");
  EXPECT_EQ(spooler.calls.size(), 2u);
}

// The reported count is not trusted past the buffer's contents, so a count of 1000 still yields
// only the one real entry.
TEST_F(ListingTest, CountBeyondTheBufferIsNotRead) {
  spooler.printers = {u"A"};
  spooler.returned_override = 1000;
  const auto printers = list_windows_printers(spooler, kWindowsNames);
  ASSERT_TRUE(printers);
  EXPECT_THAT(names_of(*printers), ElementsAre("A"));
}

// Names compare byte-wise after lower-casing, and the sort is stable, so both "A" entries and the
// "a" keep their input order. A prefix sorts before its extension, and "É" sorts last because its
// UTF-8 lead byte is above every ASCII letter.
TEST_F(ListingTest, SortsStablyByLowerCasedBytes) {
  spooler.printers = {u"b", u"A", u"a", u"B2", u"É", u"hp laserjet 2", u"HP LaserJet", u"HP", u"A"};
  const auto printers = list_windows_printers(spooler, kWindowsNames);
  ASSERT_TRUE(printers);
  EXPECT_THAT(names_of(*printers), ElementsAre("A", "a", "A", "b", "B2", "HP", "HP LaserJet", "hp laserjet 2", "É"));
}

PrinterDevice named(std::optional<std::string> system_name, std::optional<std::string> product) {
  PrinterDevice p;
  p.system_name = std::move(system_name);
  p.product = std::move(product);
  return p;
}

// An empty system_name is still used as it is. The product stands in only when system_name is
// absent, and "Impressora" only when both are.
TEST(PrinterNamesTest, DisplayNameFallsBackToProductThenImpressora) {
  EXPECT_EQ(printer_display_name(named("Sys", "Prod")), "Sys");
  EXPECT_EQ(printer_display_name(named("", "Prod")), "");
  EXPECT_EQ(printer_display_name(named(std::nullopt, "Prod")), "Prod");
  EXPECT_EQ(printer_display_name(named(std::nullopt, std::nullopt)), "Impressora");
}

// Each case asks whether a sorts strictly before b by lower-cased display name. Equal keys such as
// "A" and "a" give false both ways, which lets a stable sort keep their order. An empty name sorts
// before any other, and its product is ignored.
TEST(PrinterNamesTest, ComparisonTable) {
  struct Case {
    PrinterDevice a, b;
    bool before;
  };
  const std::vector<Case> cases = {
      {named("A", {}), named("a", {}), false},
      {named("a", {}), named("A", {}), false},
      {named("a", {}), named("B2", {}), true},
      {named("z", {}), named("É", {}), true},
      {named("É", {}), named("z", {}), false},
      {named("HP", {}), named("HP LaserJet", {}), true},
      {named("HP LaserJet", {}), named("hp laserjet 2", {}), true},
      {named(std::nullopt, "Zeta"), named("yak", {}), false},
      {named(std::nullopt, "Zeta"), named("zetb", {}), true},
      {named(std::nullopt, std::nullopt), named("impressora", {}), false},
      {named(std::nullopt, std::nullopt), named("impressora2", {}), true},
      {named("", "Zzz"), named("0", {}), true},
      {named("", {}), named("", {}), false},
      // Final sigma: ΟΔΟΣ lower-cases to a final ς (CF 82), before σ (CF 83).
      {named("ΟΔΟΣ", {}), named("\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83", {}), true},
      {named("İ", {}), named("i", {}), false},        // İ lower-cases to i + U+0307, after "i"
  };
  // Streaming both display names identifies which case failed.
  for (const auto& c : cases)
    EXPECT_EQ(compare_printer_names(c.a, c.b), c.before)
        << printer_display_name(c.a) << " vs " << printer_display_name(c.b);
}

}  // namespace
}  // namespace pelmar
