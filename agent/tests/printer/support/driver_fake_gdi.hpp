#pragma once
// A scripted GDI for driver-printing tests: answers from a small script and
// records every call, so each step's failure and the release can be checked.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/gdi.hpp"
#include "printer/document.hpp"

namespace pelmar::fakes {

class FakeGdi : public GdiApi {
 public:
  struct Draw {
    int x;
    int y;
    std::string text;
    int font;  // id of the selected font
  };

  // --- script ---
  int ppi_x = 203;
  int ppi_y = 203;
  int horzres = 576;
  int vertres = 3276;
  // Call name (as recorded, e.g. "TextOutW") -> which calls fail, 1-based.
  std::map<std::string, std::vector<int>> fail_on;
  GdiObject select_failure = nullptr;  // what a failing SelectObject returns
  // Size of a text in a font; by default every character is the font's width
  // wide and the text is |height| + 3 high.
  std::function<std::optional<GdiSize>(const GdiFontSpec&, std::u16string_view)> measure;

  // --- record ---
  std::vector<std::string> calls;  // e.g. "SelectObject f2 -> f1"
  std::vector<GdiFontSpec> fonts;  // created fonts; font id = index + 1
  std::map<int, int> deleted;      // font id -> DeleteObject count
  std::vector<Draw> draws;
  int selected = 0;  // font id selected in the device context; 0 = its own font
  bool dc_created = false;
  std::string device;

  GdiDc create_dc(const std::u16string& driver, const std::u16string& device) override;
  int get_device_caps(GdiDc dc, GdiDeviceCap cap) override;
  GdiObject create_font(const GdiFontSpec& spec) override;
  GdiObject select_object(GdiDc dc, GdiObject object) override;
  bool delete_object(GdiObject object) override;
  std::optional<GdiSize> get_text_extent(GdiDc dc, std::u16string_view text) override;
  std::uint32_t set_text_color(GdiDc dc, std::uint32_t color) override;
  int set_bk_mode(GdiDc dc, int mode) override;
  int start_doc(GdiDc dc, const GdiDocInfo& info) override;
  int start_page(GdiDc dc) override;
  bool text_out(GdiDc dc, int x, int y, std::u16string_view text) override;
  int end_page(GdiDc dc) override;
  int end_doc(GdiDc dc) override;
  int abort_doc(GdiDc dc) override;
  bool delete_dc(GdiDc dc) override;

  static GdiObject font_handle(int id);
  static std::string font_name(GdiObject object);
  int count(const std::string& call_prefix) const;
  // Index of the first recorded call that starts with the prefix, or -1.
  int find(const std::string& call_prefix, int from = 0) const;

 private:
  bool fails(const std::string& name);
  std::map<std::string, int> counts_;
};

// Lines as a receipt builder leaves them, short enough to need no cutting.
ReceiptDocument document_of(std::size_t columns, std::vector<ReceiptLine> lines);
ReceiptLine plain(std::string text, Align align = Align::left);
ReceiptLine bold(std::string text, Align align = Align::left);
ReceiptLine big(std::string text, bool is_bold = false, Align align = Align::left);

}  // namespace pelmar::fakes
