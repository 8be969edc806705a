// Layout of a receipt drawn through the driver: margins, character cells,
// font fitting, strikes, centring, line heights and page breaks.
#include <gtest/gtest.h>

#include "printer/driver_printing.hpp"
#include "support/driver_fake_gdi.hpp"

namespace pelmar::fakes {
namespace {

PrinterDevice printer_named(std::string name, std::optional<std::uint16_t> paper_mm = 80) {
  PrinterDevice p;
  p.system_name = std::move(name);
  p.paper_width_mm = paper_mm;
  return p;
}

struct LayoutCase {
  const char* label;
  int ppi_x, ppi_y, horzres;
  std::optional<std::uint16_t> paper_mm;
  std::size_t columns;
  // Expected, worked out by hand from the driver's figures.
  int margin_x, margin_y, print_width, strikes;
  int normal_h, normal_w, double_h, double_w;
};

const LayoutCase kLayouts[] = {
    {"203 dpi, 80 mm", 203, 203, 576, 80, 48, 8, 8, 560, 1, 18, 11, 36, 22},
    {"no paper width counts as 80 mm", 203, 203, 576, std::nullopt, 48, 8, 8, 560, 1, 18, 11, 36, 22},
    {"203 dpi, 58 mm: paper narrower than the page", 203, 203, 576, 58, 32, 8, 8, 447, 1, 21, 13, 43, 26},
    {"600 dpi: two extra strikes", 600, 600, 2000, 80, 48, 24, 24, 1841, 2, 63, 38, 126, 76},
    {"taller than wide pixels", 203, 406, 576, 80, 48, 8, 16, 560, 1, 36, 11, 73, 22},
};

TEST(DriverLayout, MarginsCellsFontsStrikesAndCentring) {
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(c.label);
    FakeGdi gdi;
    gdi.ppi_x = c.ppi_x;
    gdi.ppi_y = c.ppi_y;
    gdi.horzres = c.horzres;
    auto doc = document_of(c.columns, {plain("X", Align::center), plain("AB"), bold("B", Align::center),
                                       big("D"), big("E", true)});

    ASSERT_EQ(print_via_driver(printer_named("Caixa", c.paper_mm), doc, gdi), Status{});

    ASSERT_EQ(gdi.fonts.size(), 4u);  // each fits at its starting width
    const int expected[4][3] = {{c.normal_h, c.normal_w, 600},
                                {c.normal_h, c.normal_w, 700},
                                {c.double_h, c.double_w, 600},
                                {c.double_h, c.double_w, 700}};
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(gdi.fonts[i].height, -expected[i][0]);
      EXPECT_EQ(gdi.fonts[i].width, expected[i][1]);
      EXPECT_EQ(gdi.fonts[i].weight, expected[i][2]);
    }

    // The fake measures every character as wide as the font and |h| + 3 high.
    const int normal_line = c.normal_h + 3 + 1;
    const int bold_line = normal_line;
    const int x_centred_plain = c.margin_x + (c.print_width - (c.normal_w + c.strikes)) / 2;
    const int x_centred_bold = c.margin_x + (c.print_width - c.normal_w) / 2;
    std::vector<std::tuple<int, int, std::string, int>> want;
    int y = c.margin_y;
    for (int i = 0; i <= c.strikes; ++i) want.emplace_back(x_centred_plain + i, y, "X", 1);
    y += normal_line;
    for (int i = 0; i <= c.strikes; ++i) want.emplace_back(c.margin_x + i, y, "AB", 1);
    y += normal_line;
    want.emplace_back(x_centred_bold, y, "B", 2);
    y += bold_line;
    want.emplace_back(c.margin_x, y, "D", 3);
    y += c.double_h + 3 + 2;
    want.emplace_back(c.margin_x, y, "E", 4);

    std::vector<std::tuple<int, int, std::string, int>> got;
    for (const auto& d : gdi.draws) got.emplace_back(d.x, d.y, d.text, d.font);
    EXPECT_EQ(got, want);
  }
}

TEST(DriverLayout, CallsTheDriverAsWindowsExpects) {
  FakeGdi gdi;
  ASSERT_EQ(print_via_driver(printer_named(" Caixa 1 "), document_of(48, {plain("oi")}), gdi), Status{});

  EXPECT_EQ(gdi.calls.at(0), "CreateDCW WINSPOOL  Caixa 1 ");  // blanks kept
  EXPECT_EQ(std::vector<std::string>(gdi.calls.begin() + 1, gdi.calls.begin() + 5),
            (std::vector<std::string>{"GetDeviceCaps LOGPIXELSY", "GetDeviceCaps LOGPIXELSX",
                                      "GetDeviceCaps HORZRES", "GetDeviceCaps VERTRES"}));
  for (const GdiFontRequest& f : gdi.fonts) {
    EXPECT_EQ(f.escapement, 0);
    EXPECT_EQ(f.orientation, 0);
    EXPECT_FALSE(f.italic);
    EXPECT_FALSE(f.underline);
    EXPECT_FALSE(f.strike_out);
    EXPECT_EQ(f.charset, 1);         // DEFAULT_CHARSET
    EXPECT_EQ(f.out_precision, 0);   // OUT_DEFAULT_PRECIS
    EXPECT_EQ(f.clip_precision, 0);  // CLIP_DEFAULT_PRECIS
    EXPECT_EQ(f.quality, 3);         // NONANTIALIASED_QUALITY
    EXPECT_EQ(f.pitch_and_family, 0x31);  // FIXED_PITCH | FF_MODERN
    EXPECT_EQ(f.face_name, u"Courier New");
  }
  // Samples: 48 "M" for the normal fonts, 24 for the double ones.
  EXPECT_EQ(gdi.calls[gdi.find("GetTextExtentPoint32W")], "GetTextExtentPoint32W f1 48");
  EXPECT_EQ(gdi.find("GetTextExtentPoint32W f3 24"), gdi.find("GetTextExtentPoint32W f3"));
  EXPECT_GE(gdi.find("SetTextColor 0"), 0);
  EXPECT_GE(gdi.find("SetBkMode 1"), 0);  // TRANSPARENT
  EXPECT_GE(gdi.find("StartDocW Pelmar - Pedido"), 0);

  // A successful print ends the job, then gives everything back in order.
  const std::vector<std::string> tail(gdi.calls.end() - 8, gdi.calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"EndPage", "EndDoc", "SelectObject dcfont -> f1", "DeleteObject f1",
                                            "DeleteObject f2", "DeleteObject f3", "DeleteObject f4", "DeleteDC"}));
  EXPECT_EQ(gdi.count("AbortDoc"), 0);
}

TEST(DriverLayout, ProductNamesThePrinterWhenThereIsNoSystemName) {
  FakeGdi gdi;
  PrinterDevice p;
  p.product = "TM-T20";
  ASSERT_EQ(print_via_driver(p, document_of(48, {plain("x")}), gdi), Status{});
  EXPECT_EQ(gdi.device, "TM-T20");
}

// A measured sample 40 px wider than its characters makes each style one
// pixel narrower: 48 x 11 + 40 + 1 > 560 but 48 x 10 + 40 + 1 fits.
TEST(DriverLayout, FittingNarrowsOnePixelAtATimeAndRecomputesTheHeight) {
  FakeGdi gdi;
  gdi.measure = [](const GdiFontRequest& f, std::u16string_view text) {
    return std::optional<GdiSize>(GdiSize{static_cast<int>(text.size()) * f.width + 40, -f.height + 3});
  };
  ASSERT_EQ(print_via_driver(printer_named("Caixa"), document_of(48, {plain("oi")}), gdi), Status{});

  std::vector<std::pair<int, int>> sizes;
  for (const GdiFontRequest& f : gdi.fonts) sizes.emplace_back(f.height, f.width);
  EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{
                       {-18, 11}, {-16, 10}, {-18, 11}, {-16, 10}, {-36, 22}, {-35, 21}, {-36, 22}, {-35, 21}}));

  // A rejected font is taken out of the device context, then deleted.
  const int rejected = gdi.find("GetTextExtentPoint32W f1");
  EXPECT_EQ(gdi.calls[rejected + 1], "SelectObject dcfont -> f1");
  EXPECT_EQ(gdi.calls[rejected + 2], "DeleteObject f1");
  EXPECT_EQ(gdi.calls[rejected + 3], "CreateFontW -16x10 w600");

  for (int id = 1; id <= 8; ++id) EXPECT_EQ(gdi.deleted[id], 1) << "font " << id;
  EXPECT_EQ(gdi.count("DeleteObject"), 8);
  // The lines use the accepted fonts: 16 + 3 high, plus 1.
  ASSERT_EQ(gdi.draws.size(), 2u);
  EXPECT_EQ(gdi.draws[0].font, 2);
  EXPECT_EQ(gdi.draws[0].y, 8);
}

TEST(DriverLayout, PageBreakAndEmptyLines) {
  FakeGdi gdi;
  // Normal lines are 18 + 3 + 1 = 22 high, double ones 36 + 3 + 2 = 41; the
  // bottom of a 101 px page is 93. L4 (74 + 22 > 93) opens page two; the
  // empty double line moves L6 from 30 to 71, and 71 + 22 = 93 still fits.
  gdi.vertres = 101;
  auto doc = document_of(48, {plain("L1"), plain(""), plain("L3"), plain("L4"), big(""), plain("L6")});
  ASSERT_EQ(print_via_driver(printer_named("Caixa"), doc, gdi), Status{});

  std::vector<std::pair<std::string, int>> got;
  for (const auto& d : gdi.draws) got.emplace_back(d.text, d.y);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{
                     {"L1", 8}, {"L1", 8}, {"L3", 52}, {"L3", 52}, {"L4", 8}, {"L4", 8}, {"L6", 71}, {"L6", 71}}));
  EXPECT_EQ(gdi.count("StartPage"), 2);
  EXPECT_EQ(gdi.count("EndPage"), 2);
  EXPECT_EQ(gdi.count("EndDoc"), 1);
  // Four samples, then only the four lines with text are measured.
  EXPECT_EQ(gdi.count("GetTextExtentPoint32W"), 8);
  // The break happens after the line's font is selected, before it is measured.
  const int brk = gdi.find("EndPage");
  EXPECT_EQ(gdi.calls[brk - 1], "SelectObject f1 -> f1");
  EXPECT_EQ(gdi.calls[brk + 1], "StartPage");
  EXPECT_EQ(gdi.calls[brk + 2], "GetTextExtentPoint32W f1 2");
}

TEST(DriverLayout, CentredLineWiderThanThePrintWidthStartsAtTheMargin) {
  FakeGdi gdi;
  gdi.measure = [](const GdiFontRequest& f, std::u16string_view text) {
    int width = text == u"LARGO" ? 900 : static_cast<int>(text.size()) * f.width;
    return std::optional<GdiSize>(GdiSize{width, -f.height + 3});
  };
  auto doc = document_of(48, {bold("LARGO", Align::center), plain("LARGO", Align::center)});
  ASSERT_EQ(print_via_driver(printer_named("Caixa"), doc, gdi), Status{});
  ASSERT_EQ(gdi.draws.size(), 3u);
  EXPECT_EQ(gdi.draws[0].x, 8);
  EXPECT_EQ(gdi.draws[1].x, 8);
  EXPECT_EQ(gdi.draws[2].x, 9);
}

TEST(DriverLayout, DrawsThePrinterLinesOfTheDocument) {
  FakeGdi gdi;
  ReceiptDocument doc = new_receipt_document(58);
  set_bold(doc, true);
  push_text_line(doc, std::string(33, 'a'));  // 32 + 1 at 32 columns
  push_text_line(doc, "b\nc");
  ASSERT_EQ(print_via_driver(printer_named("Caixa", 58), doc, gdi), Status{});

  // 58 mm: bold font 21 high, measured 24, line height 25.
  std::vector<std::pair<std::string, int>> got;
  for (const auto& d : gdi.draws) got.emplace_back(d.text, d.y);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{
                     {std::string(32, 'a'), 8}, {"a", 33}, {"b", 58}, {"c", 83}}));
}

TEST(DriverLayout, TextReachesTheDriverAsUtf16) {
  FakeGdi gdi;
  ASSERT_EQ(print_via_driver(printer_named("Caixa"), document_of(48, {bold("Açaí 😀")}), gdi), Status{});
  // 4 letters, a blank and a surrogate pair: 7 UTF-16 code units.
  EXPECT_GE(gdi.find("GetTextExtentPoint32W f2 7"), 0);
  ASSERT_EQ(gdi.draws.size(), 1u);
  EXPECT_EQ(gdi.draws[0].text, "Açaí 😀");
}

}  // namespace
}  // namespace pelmar::fakes
