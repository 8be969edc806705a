#pragma once
// The slice of the Windows graphics interface (GDI) that printing through a
// printer's driver uses. Handles are opaque; each implementation owns what
// they point to. Return values follow the Windows calls they stand for, so
// the code above can check them exactly as it would on Windows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelmar {

struct GdiDcTag;
struct GdiObjectTag;
using GdiDc = GdiDcTag*;          // HDC; null when creation failed
using GdiObject = GdiObjectTag*;  // HGDIOBJ (fonts here)

// SelectObject's HGDI_ERROR.
inline GdiObject gdi_error_object() {
  return reinterpret_cast<GdiObject>(static_cast<std::intptr_t>(-1));
}

enum class GdiDeviceCap { logpixelsx, logpixelsy, horzres, vertres };

inline constexpr int gdi_fw_semibold = 600;
inline constexpr int gdi_fw_bold = 700;
inline constexpr std::uint8_t gdi_default_charset = 1;
inline constexpr std::uint8_t gdi_out_default_precis = 0;
inline constexpr std::uint8_t gdi_clip_default_precis = 0;
inline constexpr std::uint8_t gdi_nonantialiased_quality = 3;
inline constexpr std::uint8_t gdi_fixed_pitch = 1;
inline constexpr std::uint8_t gdi_ff_modern = 0x30;
inline constexpr std::uint32_t gdi_clr_invalid = 0xFFFFFFFF;
inline constexpr int gdi_transparent = 1;
inline constexpr int gdi_opaque = 2;

// The arguments of CreateFontW.
struct GdiFontRequest {
  int height = 0;  // negative: character height without internal leading
  int width = 0;   // average character width; 0 lets the font choose
  int escapement = 0;
  int orientation = 0;
  int weight = 400;
  bool italic = false;
  bool underline = false;
  bool strike_out = false;
  std::uint8_t charset = gdi_default_charset;
  std::uint8_t out_precision = gdi_out_default_precis;
  std::uint8_t clip_precision = gdi_clip_default_precis;
  std::uint8_t quality = 0;
  std::uint8_t pitch_and_family = 0;
  std::u16string face_name;
};

struct GdiSize {
  int cx = 0;
  int cy = 0;
};

// DOCINFOW: output file and data type are always null, fwType 0.
struct GdiDocInfo {
  std::u16string doc_name;
};

class GdiApi {
 public:
  virtual ~GdiApi() = default;

  virtual GdiDc create_dc(const std::u16string& driver, const std::u16string& device) = 0;
  virtual int get_device_caps(GdiDc dc, GdiDeviceCap cap) = 0;
  virtual GdiObject create_font(const GdiFontRequest& request) = 0;
  // The object replaced, or null / gdi_error_object() on failure.
  virtual GdiObject select_object(GdiDc dc, GdiObject object) = 0;
  virtual bool delete_object(GdiObject object) = 0;
  // GetTextExtentPoint32W of the text (UTF-16 code units, no terminator).
  virtual std::optional<GdiSize> get_text_extent(GdiDc dc, std::u16string_view text) = 0;
  // COLORREF 0x00BBGGRR; returns the previous colour or gdi_clr_invalid.
  virtual std::uint32_t set_text_color(GdiDc dc, std::uint32_t color) = 0;
  // Returns the previous mode, 0 on failure.
  virtual int set_bk_mode(GdiDc dc, int mode) = 0;
  // Print job id (> 0), or 0 / negative on failure; likewise for the page calls.
  virtual int start_doc(GdiDc dc, const GdiDocInfo& info) = 0;
  virtual int start_page(GdiDc dc) = 0;
  virtual bool text_out(GdiDc dc, int x, int y, std::u16string_view text) = 0;
  virtual int end_page(GdiDc dc) = 0;
  virtual int end_doc(GdiDc dc) = 0;
  virtual int abort_doc(GdiDc dc) = 0;
  virtual bool delete_dc(GdiDc dc) = 0;
};

}  // namespace pelmar
