/*
 * Implements a scripted GDI for driver-printing tests. Each override first calls fails(), which
 * numbers the call, appends a record to calls and decides from fail_on whether this call fails;
 * the override then appends its arguments to that record. Font handles are fake pointers made from
 * a base plus a font id, so created fonts, the current selection, deletions and draws can all be
 * tracked by id and shown as "f1" or "dcfont". Only the one fixed device context counts as valid
 * for the calls that check it. The count and find helpers search the recorded strings by prefix.
 */
#include "driver_fake_gdi.hpp"

#include <algorithm>

#include "core/unicode.hpp"

namespace pelmar::fakes {
namespace {

// create_dc returns this same fixed handle on every success, and get_device_caps, select_object
// and delete_dc compare against it.
GdiDc the_dc() { return reinterpret_cast<GdiDc>(std::uintptr_t{0xDC00}); }
// Id 0 maps to the base itself, which stands for the device context's own font; a created font
// with id n maps to base + n.
constexpr std::uintptr_t kFontBase = 0xF000;

}  // namespace

GdiObject FakeGdi::font_handle(int id) { return reinterpret_cast<GdiObject>(kFontBase + id); }

// The error object is checked before the arithmetic. For example, font_handle(2) gives "f2" and
// font_handle(0) gives "dcfont".
std::string FakeGdi::font_name(GdiObject object) {
  if (object == nullptr) return "null";
  if (object == gdi_error_object()) return "error";
  auto value = reinterpret_cast<std::uintptr_t>(object);
  if (value == kFontBase) return "dcfont";
  return "f" + std::to_string(value - kFontBase);
}

bool FakeGdi::fails(const std::string& name) {
  // The counter is incremented first, so numbers are 1-based: with fail_on["TextOutW"] = {2}, only
  // the second TextOutW fails. " FAIL" is added before the caller appends its arguments, giving
  // records such as "TextOutW FAIL 10,20 hi".
  int n = ++counts_[name];
  auto it = fail_on.find(name);
  bool failing = it != fail_on.end() && std::find(it->second.begin(), it->second.end(), n) != it->second.end();
  calls.push_back(name);
  if (failing) calls.back() += " FAIL";
  return failing;
}

GdiDc FakeGdi::create_dc(const std::u16string& driver, const std::u16string& dev) {
  bool failing = fails("CreateDCW");
  calls.back() += " " + utf16_to_utf8_lossy(driver) + " " + utf16_to_utf8_lossy(dev);
  // The device name is kept even when creation is scripted to fail.
  device = utf16_to_utf8_lossy(dev);
  if (failing) return nullptr;
  dc_created = true;
  return the_dc();
}

int FakeGdi::get_device_caps(GdiDc dc, GdiDeviceCap cap) {
  // These names are indexed by the cap's integer value, so their order must follow GdiDeviceCap's.
  static const char* names[] = {"LOGPIXELSX", "LOGPIXELSY", "HORZRES", "VERTRES"};
  fails("GetDeviceCaps");
  calls.back() += std::string(" ") + names[static_cast<int>(cap)];
  if (dc != the_dc()) return 0;
  switch (cap) {
    case GdiDeviceCap::logpixelsx: return ppi_x;
    case GdiDeviceCap::logpixelsy: return ppi_y;
    case GdiDeviceCap::horzres: return horzres;
    case GdiDeviceCap::vertres: return vertres;
  }
  return 0;
}

GdiObject FakeGdi::create_font(const GdiFontSpec& spec) {
  bool failing = fails("CreateFontW");
  calls.back() += " " + std::to_string(spec.height) + "x" + std::to_string(spec.width) + " w" +
                  std::to_string(spec.weight);
  if (failing) return nullptr;
  fonts.push_back(spec);
  // The id is the size after the push, so the first font gets id 1.
  return font_handle(static_cast<int>(fonts.size()));
}

GdiObject FakeGdi::select_object(GdiDc dc, GdiObject object) {
  bool failing = fails("SelectObject");
  calls.back() += " " + font_name(object);
  // A scripted failure returns select_failure. A wrong dc or a null object returns nullptr without
  // changing the selection.
  if (failing || dc != the_dc() || object == nullptr) return failing ? select_failure : nullptr;
  int id = static_cast<int>(reinterpret_cast<std::uintptr_t>(object) - kFontBase);
  // Id 0 passes, so the device context's own font can be selected again. Ids above the created
  // count, and deleted fonts, are refused.
  if (id < 0 || id > static_cast<int>(fonts.size()) || deleted.count(id)) return nullptr;
  GdiObject previous = font_handle(selected);
  selected = id;
  // This gives records such as "SelectObject f2 -> f1".
  calls.back() += " -> " + font_name(previous);
  return previous;
}

bool FakeGdi::delete_object(GdiObject object) {
  fails("DeleteObject");
  calls.back() += " " + font_name(object);
  int id = static_cast<int>(reinterpret_cast<std::uintptr_t>(object) - kFontBase);
  // Deletion succeeds even when it is scripted to fail; only the mark shows. Counts are kept per
  // id, so a double delete shows as 2.
  ++deleted[id];
  if (id == selected) calls.back() += " WHILE SELECTED";
  return true;
}

std::optional<GdiSize> FakeGdi::get_text_extent(GdiDc, std::u16string_view text) {
  bool failing = fails("GetTextExtentPoint32W");
  calls.back() += " " + font_name(font_handle(selected)) + " " + std::to_string(text.size());
  if (failing) return std::nullopt;
  // With the device context's own font, each character is 8 wide and the text is 16 high: "abc"
  // gives 24x16.
  if (selected == 0) return GdiSize{static_cast<int>(text.size()) * 8, 16};
  const GdiFontSpec& spec = fonts[selected - 1];
  if (measure) return measure(spec, text);
  // For example, width 10 and height -24 with "abc" give 30x27.
  return GdiSize{static_cast<int>(text.size()) * spec.width, -spec.height + 3};
}

std::uint32_t FakeGdi::set_text_color(GdiDc, std::uint32_t color) {
  bool failing = fails("SetTextColor");
  calls.back() += " " + std::to_string(color);
  // On success, a fixed previous colour is returned.
  return failing ? gdi_clr_invalid : 0x00FFFFFF;
}

int FakeGdi::set_bk_mode(GdiDc, int mode) {
  bool failing = fails("SetBkMode");
  calls.back() += " " + std::to_string(mode);
  return failing ? 0 : gdi_opaque;
}

int FakeGdi::start_doc(GdiDc, const GdiDocInfo& info) {
  bool failing = fails("StartDocW");
  calls.back() += " " + utf16_to_utf8_lossy(info.doc_name);
  return failing ? 0 : 42;
}

// Failure is 0 here and -1 for the end and abort calls. These calls record only their name.
int FakeGdi::start_page(GdiDc) { return fails("StartPage") ? 0 : 1; }

bool FakeGdi::text_out(GdiDc, int x, int y, std::u16string_view text) {
  bool failing = fails("TextOutW");
  std::string utf8 = utf16_to_utf8_lossy(text);
  calls.back() += " " + std::to_string(x) + "," + std::to_string(y) + " " + utf8;
  if (failing) return false;
  // Each draw keeps the font id selected at that moment, where 0 is the device context's own font.
  draws.push_back({x, y, utf8, selected});
  return true;
}

int FakeGdi::end_page(GdiDc) { return fails("EndPage") ? -1 : 1; }
int FakeGdi::end_doc(GdiDc) { return fails("EndDoc") ? -1 : 1; }
int FakeGdi::abort_doc(GdiDc) { return fails("AbortDoc") ? -1 : 1; }

bool FakeGdi::delete_dc(GdiDc dc) {
  fails("DeleteDC");
  // The result depends only on the dc, not on a scripted failure.
  if (selected != 0) calls.back() += " WITH FONT SELECTED";
  return dc == the_dc();
}

int FakeGdi::count(const std::string& prefix) const {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                        [&](const std::string& c) { return c.starts_with(prefix); }));
}

// The from index lets a test check order, e.g. find("EndDoc", find("TextOutW")).
int FakeGdi::find(const std::string& prefix, int from) const {
  for (int i = from; i < static_cast<int>(calls.size()); ++i)
    if (calls[i].starts_with(prefix)) return i;
  return -1;
}

ReceiptDocument document_of(std::size_t columns, std::vector<ReceiptLine> lines) {
  ReceiptDocument doc;
  doc.columns = columns;
  doc.lines = std::move(lines);
  return doc;
}

// plain and bold differ only in the third field, 0 or 1; big also sets TextSize::double_size.
ReceiptLine plain(std::string text, Align align) { return {std::move(text), align, 0, TextSize::normal}; }
ReceiptLine bold(std::string text, Align align) { return {std::move(text), align, 1, TextSize::normal}; }
ReceiptLine big(std::string text, bool is_bold, Align align) {
  return {std::move(text), align, static_cast<std::uint8_t>(is_bold ? 1 : 0), TextSize::double_size};
}

}  // namespace pelmar::fakes
