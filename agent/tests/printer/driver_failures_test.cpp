// Every way a driver print can fail: the text returned, and that whatever
// was opened is given back exactly once, in order.
#include <gtest/gtest.h>

#include <functional>

#include "printer/driver_printing.hpp"
#include "support/driver_fake_gdi.hpp"

namespace pelmar::fakes {
namespace {

// Each case starts from a fresh scene: the fake's default device, an 80 mm printer named "Caixa"
// and a five-line, 48-column document. The case's arrange step then changes one thing so that one
// step of the print fails.
struct Scene {
  FakeGdi gdi;
  PrinterDevice printer;
  ReceiptDocument doc;
  Scene() {
    printer.system_name = "Caixa";
    printer.paper_width_mm = 80;
    // Five lines; with vertres 82 the fourth opens a second page.
    doc = document_of(48, {plain("L1"), bold("L2"), plain("L3"), plain("L4"), plain("L5")});
  }
};

// dc_opened tells whether CreateDCW succeeded, so the loop below knows whether fonts, DeleteDC and
// release order must be checked.
struct FailureCase {
  const char* label;
  std::function<void(Scene&)> arrange;
  const char* text;
  bool dc_opened;
  bool aborted;  // the job was started, so the release aborts it
};

// These texts are compared exactly with status.error(), so a changed message in the driver must be
// changed here too.
const char* const kNoName = "Selecione uma impressora instalada.";
const char* const kBadName = "Nome de impressora inválido.";
const char* const kNoDriver = "Não foi possível abrir o driver da impressora.";
const char* const kBadPaper = "O driver informou um formato de papel inválido.";
const char* const kWidth = "Configure a largura do papel no driver da impressora.";
const char* const kFont = "Não foi possível preparar a fonte do cupom.";
const char* const kSelect = "Não foi possível selecionar a fonte do cupom.";
const char* const kMeasure = "Não foi possível medir o texto do cupom.";
const char* const kNarrow = "O driver não suporta a largura configurada.";
const char* const kContrast = "Não foi possível configurar o contraste do cupom.";
const char* const kHeight = "Configure o tamanho do papel no driver da impressora.";
const char* const kStartDoc = "Não foi possível iniciar a impressão pelo driver.";
const char* const kStartPage = "Não foi possível iniciar a página.";
const char* const kApply = "Não foi possível aplicar a formatação do cupom.";
const char* const kNextPage = "Falha ao imprimir a próxima página.";
const char* const kPosition = "Não foi possível posicionar o texto do cupom.";
const char* const kTextOut = "Falha ao enviar o texto ao driver.";
const char* const kFinish = "Falha ao concluir o envio à fila de impressão. Confira a fila antes de reenviar.";

// The vector is captured by copy, so it outlives the call. The numbers are 1-based counts of that
// call name: {3} fails only the third CreateFontW.
auto fail_on(const char* call, std::vector<int> which) {
  return [=](Scene& s) { s.gdi.fail_on[call] = which; };
}

// A function-local static, so the table is built on the first call and shared by every later one.
const std::vector<FailureCase>& cases() {
  static const std::vector<FailureCase> all = {
      {"no name", [](Scene& s) { s.printer.system_name.reset(); }, kNoName, false, false},
      {"empty name", [](Scene& s) { s.printer.system_name = ""; }, kBadName, false, false},
      {"tab in the name", [](Scene& s) { s.printer.system_name = "Cai\txa"; }, kBadName, false, false},
      {"DEL in the name", [](Scene& s) { s.printer.system_name = "Caixa\x7f"; }, kBadName, false, false},
      {"C1 control in the name", [](Scene& s) { s.printer.system_name = "Caixa\u0085"; }, kBadName, false, false},
      {"empty system name wins over product",
       [](Scene& s) {
         // A system name that is present but empty is still rejected; product is not used in its
         // place.
         s.printer.system_name = "";
         s.printer.product = "TM-T20";
       },
       kBadName, false, false},
      {"CreateDCW", fail_on("CreateDCW", {1}), kNoDriver, false, false},
      {"LOGPIXELSY 0", [](Scene& s) { s.gdi.ppi_y = 0; }, kBadPaper, true, false},
      {"LOGPIXELSX negative", [](Scene& s) { s.gdi.ppi_x = -203; }, kBadPaper, true, false},
      {"HORZRES 0", [](Scene& s) { s.gdi.horzres = 0; }, kBadPaper, true, false},
      {"VERTRES 0", [](Scene& s) { s.gdi.vertres = 0; }, kBadPaper, true, false},
      {"print width 40 for 48 columns", [](Scene& s) { s.gdi.horzres = 56; }, kWidth, true, false},
      {"no columns", [](Scene& s) { s.doc.columns = 0; }, kWidth, true, false},
      {"paper width 0 mm", [](Scene& s) { s.printer.paper_width_mm = 0; }, kWidth, true, false},
      {"first CreateFontW", fail_on("CreateFontW", {1}), kFont, true, false},
      {"third CreateFontW", fail_on("CreateFontW", {3}), kFont, true, false},
      {"first SelectObject null", fail_on("SelectObject", {1}), kSelect, true, false},
      {"second font's SelectObject HGDI_ERROR",
       [](Scene& s) {
         // The first SelectObject case fails with null; this one returns the HGDI_ERROR object
         // instead, and both must map to the same text.
         s.gdi.fail_on["SelectObject"] = {2};
         s.gdi.select_failure = gdi_error_object();
       },
       kSelect, true, false},
      {"sample not measured", fail_on("GetTextExtentPoint32W", {2}), kMeasure, true, false},
      {"sample measured 0 high",
       [](Scene& s) {
         // Only the bold fonts (weight 700) measure zero high, so the first sample passes and the
         // second one fails.
         s.gdi.measure = [](const GdiFontRequest& f, std::u16string_view text) {
           return std::optional<GdiSize>(GdiSize{static_cast<int>(text.size()) * f.width, f.weight == 700 ? 0 : 20});
         };
       },
       kMeasure, true, false},
      {"never narrow enough",
       [](Scene& s) {
         // Every sample measures 600 px, wider than the 560 px print width at any font width, so
         // narrowing one pixel at a time never fits.
         s.gdi.measure = [](const GdiFontRequest&, std::u16string_view) { return std::optional<GdiSize>(GdiSize{600, 20}); };
       },
       kNarrow, true, false},
      {"SetTextColor", fail_on("SetTextColor", {1}), kContrast, true, false},
      {"SetBkMode", fail_on("SetBkMode", {1}), kContrast, true, false},
      // The double lines are 36 + 3 + 2 = 41 high; 41 + 2 x 8 = 57.
      {"page one pixel too short", [](Scene& s) { s.gdi.vertres = 56; }, kHeight, true, false},
      {"StartDocW", fail_on("StartDocW", {1}), kStartDoc, true, false},
      {"first StartPage", fail_on("StartPage", {1}), kStartPage, true, true},
      // Four selections fit the fonts; the fifth is the first line's.
      {"line's SelectObject", fail_on("SelectObject", {5}), kApply, true, true},
      {"EndPage at the page break",
       [](Scene& s) {
         // With vertres 82, L4 opens page two, so the first EndPage is the page-break one rather
         // than the final one.
         s.gdi.vertres = 82;
         s.gdi.fail_on["EndPage"] = {1};
       },
       kNextPage, true, true},
      {"StartPage at the page break",
       [](Scene& s) {
         // StartPage call 1 opens page one; call 2 is the one at the break.
         s.gdi.vertres = 82;
         s.gdi.fail_on["StartPage"] = {2};
       },
       kNextPage, true, true},
      {"line not measured", fail_on("GetTextExtentPoint32W", {6}), kPosition, true, true},
      // L1, L1, L2, L3, L3, then L4 on page two.
      {"TextOutW on the second page",
       [](Scene& s) {
         // Plain lines are drawn twice (one extra strike at 203 dpi), bold L2 once, so the sixth
         // TextOutW is L4's first strike.
         s.gdi.vertres = 82;
         s.gdi.fail_on["TextOutW"] = {6};
       },
       kTextOut, true, true},
      {"last EndPage", fail_on("EndPage", {1}), kFinish, true, true},
      {"EndDoc", fail_on("EndDoc", {1}), kFinish, true, true},
  };
  return all;
}

TEST(DriverFailures, EachStepReturnsItsTextAndReleasesEverything) {
  // Each case builds its own Scene, so counts and failures from one case never carry into the
  // next.
  for (const FailureCase& c : cases()) {
    SCOPED_TRACE(c.label);
    Scene s;
    c.arrange(s);

    auto status = print_via_driver(s.printer, s.doc, s.gdi);

    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error(), c.text);
    const auto& calls = s.gdi.calls;
    // Without a device context nothing was made: no fonts, no DeleteDC. The release checks below
    // would not apply, hence the continue.
    if (!c.dc_opened) {
      EXPECT_EQ(s.gdi.count("DeleteDC"), 0);
      EXPECT_EQ(s.gdi.count("CreateFontW"), 0);
      continue;
    }
    EXPECT_EQ(s.gdi.count("DeleteDC"), 1);
    // The device context is given back last, after every font.
    EXPECT_EQ(calls.back(), "DeleteDC");
    // Every font made, accepted or not, is deleted exactly once and never
    // while it is still selected.
    for (std::size_t id = 1; id <= s.gdi.fonts.size(); ++id) EXPECT_EQ(s.gdi.deleted[id], 1) << "font " << id;
    // Matching the DeleteObject count to the font count means nothing except fonts is deleted.
    EXPECT_EQ(s.gdi.count("DeleteObject"), static_cast<int>(s.gdi.fonts.size()));
    for (const std::string& call : calls) EXPECT_EQ(call.find("SELECTED"), std::string::npos) << call;

    EXPECT_EQ(s.gdi.count("AbortDoc"), c.aborted ? 1 : 0);
    // EndDoc only runs on the way to success (here: when it is the step that fails).
    EXPECT_EQ(s.gdi.count("EndDoc"), s.gdi.count("EndDoc FAIL"));
    // Every aborted case fails after all four fonts were made. The last seven calls are therefore
    // AbortDoc, the restore of the initial font, four deletes in creation order and DeleteDC.
    if (c.aborted) {
      // Release order: abort, initial font back, fonts in creation order, DC.
      const std::vector<std::string> tail(calls.end() - 7, calls.end());
      EXPECT_EQ(tail[0], "AbortDoc");
      EXPECT_TRUE(tail[1].starts_with("SelectObject dcfont")) << tail[1];
      EXPECT_EQ(std::vector<std::string>(tail.begin() + 2, tail.end() - 1),
                (std::vector<std::string>{"DeleteObject f1", "DeleteObject f2", "DeleteObject f3", "DeleteObject f4"}));
    }
    // A page is never started unless the document was.
    if (s.gdi.count("StartDocW") == 0) {
      EXPECT_EQ(s.gdi.count("StartPage"), 0);
    }
  }
}

// horzres 56 leaves too little print width for 48 columns. The check fails right after the four
// device caps are read, before any font is created.
TEST(DriverFailures, NothingIsDrawnBeforeTheFontsFit) {
  Scene s;
  s.gdi.horzres = 56;
  ASSERT_FALSE(print_via_driver(s.printer, s.doc, s.gdi).has_value());
  // The device was read, then the context given back at once.
  EXPECT_EQ(s.gdi.calls, (std::vector<std::string>{"CreateDCW WINSPOOL Caixa", "GetDeviceCaps LOGPIXELSY",
                                                   "GetDeviceCaps LOGPIXELSX", "GetDeviceCaps HORZRES",
                                                   "GetDeviceCaps VERTRES", "DeleteDC"}));
}

// A context holding only a device context has no job to abort and no fonts to restore or delete,
// so release issues just DeleteDC.
TEST(DriverFailures, ReleaseOfAnEmptyContextTouchesOnlyTheDeviceContext) {
  FakeGdi gdi;
  DriverPrintContext ctx;
  ctx.device_context = gdi.create_dc(u"WINSPOOL", u"Caixa");
  release_driver_context(ctx, gdi);
  EXPECT_EQ(gdi.calls, (std::vector<std::string>{"CreateDCW WINSPOOL Caixa", "DeleteDC"}));
}

}  // namespace
}  // namespace pelmar::fakes
