// The GDI seam on gdi32: handles are the Windows handles themselves.
#include <windows.h>

#include "platform/win32/win32_parts.hpp"
#include "platform/win32/win32_text.hpp"

namespace pelmar {
namespace {

// Handles cross the seam as opaque values; these casts restore the Windows types without any
// lookup.
HDC hdc(GdiDc dc) { return reinterpret_cast<HDC>(dc); }
HGDIOBJ hobj(GdiObject object) { return reinterpret_cast<HGDIOBJ>(object); }
GdiObject object_of(HGDIOBJ object) { return reinterpret_cast<GdiObject>(object); }

// Maps the seam's capability names to GetDeviceCaps indices; an unlisted value yields 0.
int device_cap_index(GdiDeviceCap cap) {
  switch (cap) {
    case GdiDeviceCap::logpixelsx: return LOGPIXELSX;
    case GdiDeviceCap::logpixelsy: return LOGPIXELSY;
    case GdiDeviceCap::horzres: return HORZRES;
    case GdiDeviceCap::vertres: return VERTRES;
  }
  return 0;
}

// Each method forwards to the gdi32 call that does the same job and returns its raw result, so
// callers read failure by that call's Windows conventions.
class Gdi32 final : public GdiApi {
 public:
  // Both strings go to CreateDCW with no initialization data; a null handle comes back on failure.
  GdiDc create_dc(const std::u16string& driver, const std::u16string& device) override {
    return reinterpret_cast<GdiDc>(CreateDCW(win32::wide(driver), win32::wide(device), nullptr, nullptr));
  }

  int get_device_caps(GdiDc dc, GdiDeviceCap cap) override { return GetDeviceCaps(hdc(dc), device_cap_index(cap)); }

  GdiObject create_font(const GdiFontRequest& r) override {
    return object_of(CreateFontW(r.height, r.width, r.escapement, r.orientation, r.weight, r.italic, r.underline,
                                 r.strike_out, r.charset, r.out_precision, r.clip_precision, r.quality,
                                 r.pitch_and_family, win32::wide(r.face_name)));
  }

  GdiObject select_object(GdiDc dc, GdiObject object) override {
    return object_of(SelectObject(hdc(dc), hobj(object)));
  }

  bool delete_object(GdiObject object) override { return DeleteObject(hobj(object)); }

  // Failure is reported as none rather than as a zero size, so an empty measurement and an error
  // stay apart.
  std::optional<GdiSize> get_text_extent(GdiDc dc, std::u16string_view text) override {
    SIZE size{};
    // The character count is passed, so the view needs no terminating zero.
    if (!GetTextExtentPoint32W(hdc(dc), reinterpret_cast<const wchar_t*>(text.data()), static_cast<int>(text.size()),
                               &size))
      return std::nullopt;
    return GdiSize{size.cx, size.cy};
  }

  std::uint32_t set_text_color(GdiDc dc, std::uint32_t color) override { return SetTextColor(hdc(dc), color); }
  int set_bk_mode(GdiDc dc, int mode) override { return SetBkMode(hdc(dc), mode); }

  // The name is copied first and the descriptor points at that copy, which outlives the StartDocW
  // call.
  int start_doc(GdiDc dc, const GdiDocInfo& info) override {
    std::u16string name = info.doc_name;
    DOCINFOW doc{};
    // cbSize must be set for the call to accept the structure.
    doc.cbSize = sizeof doc;
    doc.lpszDocName = win32::wide(name);
    return StartDocW(hdc(dc), &doc);
  }

  int start_page(GdiDc dc) override { return StartPage(hdc(dc)); }

  bool text_out(GdiDc dc, int x, int y, std::u16string_view text) override {
    return TextOutW(hdc(dc), x, y, reinterpret_cast<const wchar_t*>(text.data()), static_cast<int>(text.size()));
  }

  int end_page(GdiDc dc) override { return EndPage(hdc(dc)); }
  int end_doc(GdiDc dc) override { return EndDoc(hdc(dc)); }
  int abort_doc(GdiDc dc) override { return AbortDoc(hdc(dc)); }
  bool delete_dc(GdiDc dc) override { return DeleteDC(hdc(dc)); }
};

// These checks pin the seam's own constants to the Windows values, so a request built without
// windows.h passes through unchanged.
static_assert(sizeof(DOCINFOW) == 40);
static_assert(gdi_fw_semibold == FW_SEMIBOLD && gdi_fw_bold == FW_BOLD);
static_assert(gdi_default_charset == DEFAULT_CHARSET && gdi_out_default_precis == OUT_DEFAULT_PRECIS &&
              gdi_clip_default_precis == CLIP_DEFAULT_PRECIS);
static_assert(gdi_nonantialiased_quality == NONANTIALIASED_QUALITY && gdi_fixed_pitch == FIXED_PITCH &&
              gdi_ff_modern == FF_MODERN);
static_assert(gdi_clr_invalid == CLR_INVALID && gdi_transparent == TRANSPARENT && gdi_opaque == OPAQUE);

}  // namespace

// One shared instance for the process, built on first use.
GdiApi& gdi32_gdi() {
  static Gdi32 gdi;
  return gdi;
}

}  // namespace pelmar
