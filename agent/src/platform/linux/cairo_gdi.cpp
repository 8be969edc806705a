// GDI on Linux: a device context for a CUPS queue draws PDF pages with cairo
// and pango; one document becomes one CUPS job of type application/pdf.
//
// Device geometry of a queue: the resolution is the queue's
// printer-resolution-default (203 dpi when it has none); the page is the
// queue's default media, width and length (80 x 410 mm when it names none),
// and the job asks for no scaling, so the filters put the page on the paper
// as drawn.
//
// The PDF is kept in memory until EndDoc, which submits it; AbortDoc and a
// device context deleted mid-document drop it, so nothing reaches the queue.
#include <cups/cups.h>
#include <pango/pangocairo.h>
#include <cairo-pdf.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/unicode.hpp"
#include "platform/linux/cups_connection.hpp"
#include "platform/linux/linux_parts.hpp"

namespace pelmar {
namespace {

constexpr int kFallbackDpi = 203;
constexpr int kFallbackPaperHundredthsMm = 8000;
constexpr int kFallbackLengthHundredthsMm = 41000;
constexpr int kStockFontPx = 16;

int hundredths_mm_to_px(int hundredths, int dpi) {
  return static_cast<int>((static_cast<long long>(hundredths) * dpi) / 2540);
}

cairo_font_options_t* make_font_options(bool antialias) {
  cairo_font_options_t* options = cairo_font_options_create();
  // Unhinted metrics keep measured widths linear in the font size, so a
  // measured line is exactly what gets drawn.
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_antialias(options, antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  return options;
}

struct GObjectDeleter {
  void operator()(void* p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectDeleter>;

GPtr<PangoContext> new_pango_context(bool antialias) {
  GPtr<PangoContext> context(pango_font_map_create_context(pango_cairo_font_map_get_default()));
  cairo_font_options_t* options = make_font_options(antialias);
  pango_cairo_context_set_font_options(context.get(), options);
  cairo_font_options_destroy(options);
  return context;
}

struct CairoFont {
  PangoFontDescription* desc = nullptr;
  double x_scale = 1.0;  // stretches the natural advance to the requested width
  bool underline = false;
  bool strike_out = false;
  bool stock = false;
  ~CairoFont() {
    if (desc) pango_font_description_free(desc);
  }
};

// A layout of the text in the font, in device pixels (before x_scale).
GPtr<PangoLayout> make_layout(PangoContext* context, const CairoFont& font, std::string_view utf8) {
  GPtr<PangoLayout> layout(pango_layout_new(context));
  pango_layout_set_font_description(layout.get(), font.desc);
  // One line, as TextOutW draws it: line and paragraph separators break nothing.
  pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
  pango_layout_set_text(layout.get(), utf8.data(), static_cast<int>(utf8.size()));
  if (font.underline || font.strike_out) {
    PangoAttrList* attrs = pango_attr_list_new();
    if (font.underline) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (font.strike_out) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
    pango_layout_set_attributes(layout.get(), attrs);
    pango_attr_list_unref(attrs);
  }
  return layout;
}

PangoRectangle logical_extent(PangoContext* context, const CairoFont& font, std::string_view utf8) {
  auto layout = make_layout(context, font, utf8);
  PangoRectangle logical{};
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  return logical;
}

std::shared_ptr<CairoFont> build_font(const GdiFontRequest& request) {
  auto font = std::make_shared<CairoFont>();
  std::string family = utf16_to_utf8_lossy(request.face_name);
  family += family.empty() ? "monospace" : ",monospace";
  font->desc = pango_font_description_new();
  pango_font_description_set_family(font->desc, family.c_str());
  int weight = request.weight <= 0 ? PANGO_WEIGHT_NORMAL : std::min(request.weight, 1000);
  pango_font_description_set_weight(font->desc, static_cast<PangoWeight>(weight));
  pango_font_description_set_style(font->desc, request.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  font->underline = request.underline;
  font->strike_out = request.strike_out;

  auto context = new_pango_context(false);
  double em = kStockFontPx;
  if (request.height < 0) {
    em = -static_cast<double>(request.height);
  } else if (request.height > 0) {
    // A positive height is the whole cell: scale the em so ascent + descent fit it.
    pango_font_description_set_absolute_size(font->desc, request.height * PANGO_SCALE);
    PangoRectangle cell = logical_extent(context.get(), *font, "M");
    em = cell.height > 0 ? request.height * (request.height * double(PANGO_SCALE) / cell.height) : request.height;
  }
  pango_font_description_set_absolute_size(font->desc, em * PANGO_SCALE);
  if (request.width > 0) {
    PangoRectangle m = logical_extent(context.get(), *font, "M");
    if (m.width > 0) font->x_scale = request.width * double(PANGO_SCALE) / m.width;
  }
  return font;
}

struct CairoDc {
  std::string queue;
  int dpi_x = kFallbackDpi;
  int dpi_y = kFallbackDpi;
  int width_px = 0;
  int height_px = 0;
  std::shared_ptr<CairoFont> font;
  std::uint32_t text_color = 0;
  int bk_mode = gdi_opaque;
  GPtr<PangoContext> measure;

  // The open document.
  bool doc_open = false;
  bool page_open = false;
  std::string title;
  std::string pdf;
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;

  void drop_document() {
    if (cr) cairo_destroy(cr);
    if (surface) {
      cairo_surface_finish(surface);
      cairo_surface_destroy(surface);
    }
    cr = nullptr;
    surface = nullptr;
    pdf.clear();
    title.clear();
    doc_open = page_open = false;
  }
  ~CairoDc() { drop_document(); }
};

cairo_status_t append_pdf(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Reads the queue's resolution and default paper size; false when CUPS does
// not know the queue or does not answer within the look-up limit.
bool describe_queue(const std::string& queue, CairoDc& dc) {
  CupsConnection connection;
  // Asked first: cupsGetNamedDest would go on without a limit when its own
  // request is not answered. Whether the queue is there it decides itself.
  if (!cups_queue_exists(connection, queue, kCupsTimeLimits.lookup)) return false;
  if (!connection.open(kCupsTimeLimits.lookup)) return false;
  http_t* http = connection.http();
  connection.limit_from_now(kCupsTimeLimits.lookup);
  cups_dest_t* dest = cupsGetNamedDest(http, queue.c_str(), nullptr);
  if (dest == nullptr) return false;
  int paper = kFallbackPaperHundredthsMm;
  int length = kFallbackLengthHundredthsMm;
  connection.limit_from_now(kCupsTimeLimits.lookup);
  if (cups_dinfo_t* info = cupsCopyDestInfo(http, dest)) {
    ipp_attribute_t* res = cupsFindDestDefault(http, dest, info, "printer-resolution");
    if (res && ippGetValueTag(res) == IPP_TAG_RESOLUTION) {
      int yres = 0;
      ipp_res_t units = IPP_RES_PER_INCH;
      int xres = ippGetResolution(res, 0, &yres, &units);
      if (units == IPP_RES_PER_CM) {
        xres = static_cast<int>(std::lround(xres * 2.54));
        yres = static_cast<int>(std::lround(yres * 2.54));
      }
      if (xres > 0 && yres > 0) {
        dc.dpi_x = xres;
        dc.dpi_y = yres;
      }
    }
    // The queue's media-default (its PageSize on a PPD queue) first: the
    // media-col default that cupsGetDestMediaDefault reads stays Letter there.
    pwg_media_t* media = nullptr;
    ipp_attribute_t* named = cupsFindDestDefault(http, dest, info, "media");
    if (const char* name = named ? ippGetString(named, 0, nullptr) : nullptr) {
      media = pwgMediaForPWG(name);
      if (!media) media = pwgMediaForLegacy(name);
      if (!media) media = pwgMediaForPPD(name);
    }
    cups_size_t size{};
    if (media && media->width > 0 && media->length > 0) {
      paper = media->width;
      length = media->length;
    } else if (cupsGetDestMediaDefault(http, dest, info, 0, &size) && size.width > 0 &&
               size.length > 0) {
      paper = size.width;
      length = size.length;
    }
    cupsFreeDestInfo(info);
  }
  cupsFreeDests(1, dest);
  dc.width_px = hundredths_mm_to_px(paper, dc.dpi_x);
  dc.height_px = hundredths_mm_to_px(length, dc.dpi_y);
  return true;
}

// Hands the finished PDF to CUPS as one job, within the time limits, and
// watches it as the raw spooler does; a job whose document CUPS did not
// answer for, or that fails the watch, is cancelled (later, when the server
// does not answer now).
bool submit_pdf(const std::string& queue, const std::string& title, const std::string& pdf) {
  const auto& limits = kCupsTimeLimits;
  std::unique_ptr<CupsConnection> kept = take_thread_cups_connection();
  CupsConnection& connection = *kept;
  const bool sent = [&] {
    if (!retry_cups_cancels(connection, limits.lookup)) return false;
    cups_option_t* options = nullptr;
    const int count = cupsAddOption("print-scaling", "none", 0, &options);
    auto job = create_cups_job(connection, queue, title, count, options, limits.lookup);
    cupsFreeOptions(count, options);
    if (!job) return false;
    bool ok = connection.open(limits.lookup);
    if (ok) {
      connection.limit_from_now(limits.document);
      ok = cupsStartDocument(connection.http(), queue.c_str(), job->id, title.c_str(), CUPS_FORMAT_PDF, 1) ==
               HTTP_STATUS_CONTINUE &&
           cupsWriteRequestData(connection.http(), pdf.data(), pdf.size()) == HTTP_STATUS_CONTINUE;
      // Dropping the connection tells the server the document will not come whole.
      if (!ok) connection.close();
    }
    if (ok) ok = finish_cups_document(connection, queue).has_value();
    if (ok) {
      const auto watched = watch_cups_job(connection, *job, limits);
      if (watched || watched.error().job_ended) return watched.has_value();
      ok = false;
    }
    if (!ok) cancel_cups_job(*job, limits.lookup);
    return ok;
  }();
  keep_thread_cups_connection(std::move(kept));
  return sent;
}

class CairoGdi final : public GdiApi {
 public:
  CairoGdi() {
    stock_ = std::make_shared<CairoFont>();
    stock_->stock = true;
    stock_->desc = pango_font_description_from_string("Courier New,monospace");
    pango_font_description_set_absolute_size(stock_->desc, kStockFontPx * PANGO_SCALE);
    objects_[handle_of(stock_.get())] = stock_;
  }

  GdiDc create_dc(const std::u16string& driver, const std::u16string& device) override {
    if (!driver.empty() && driver != u"WINSPOOL" && driver != u"winspool") return nullptr;
    auto dc = std::make_unique<CairoDc>();
    dc->queue = utf16_to_utf8_lossy(device);
    if (dc->queue.empty() || !describe_queue(dc->queue, *dc)) return nullptr;
    dc->font = stock_;
    dc->measure = new_pango_context(false);
    GdiDc handle = reinterpret_cast<GdiDc>(dc.get());
    std::lock_guard lock(mutex_);
    dcs_[handle] = std::move(dc);
    return handle;
  }

  int get_device_caps(GdiDc handle, GdiDeviceCap cap) override {
    CairoDc* dc = find_dc(handle);
    if (!dc) return 0;
    switch (cap) {
      case GdiDeviceCap::logpixelsx: return dc->dpi_x;
      case GdiDeviceCap::logpixelsy: return dc->dpi_y;
      case GdiDeviceCap::horzres: return dc->width_px;
      case GdiDeviceCap::vertres: return dc->height_px;
    }
    return 0;
  }

  GdiObject create_font(const GdiFontRequest& request) override {
    auto font = build_font(request);
    GdiObject handle = handle_of(font.get());
    std::lock_guard lock(mutex_);
    objects_[handle] = std::move(font);
    return handle;
  }

  GdiObject select_object(GdiDc handle, GdiObject object) override {
    CairoDc* dc = find_dc(handle);
    auto font = find_object(object);
    if (!dc || !font) return nullptr;
    GdiObject previous = handle_of(dc->font.get());
    dc->font = std::move(font);
    return previous;
  }

  bool delete_object(GdiObject object) override {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(object);
    if (it == objects_.end()) return false;
    // A device context that still has the font selected keeps its own share.
    if (!it->second->stock) objects_.erase(it);
    return true;
  }

  std::optional<GdiSize> get_text_extent(GdiDc handle, std::u16string_view text) override {
    CairoDc* dc = find_dc(handle);
    if (!dc) return std::nullopt;
    PangoRectangle logical = logical_extent(dc->measure.get(), *dc->font, utf16_to_utf8_lossy(text));
    GdiSize size;
    size.cx = static_cast<int>(std::lround(logical.width * dc->font->x_scale / PANGO_SCALE));
    size.cy = static_cast<int>(std::lround(double(logical.height) / PANGO_SCALE));
    return size;
  }

  std::uint32_t set_text_color(GdiDc handle, std::uint32_t color) override {
    CairoDc* dc = find_dc(handle);
    if (!dc || color > 0x00FFFFFF) return gdi_clr_invalid;
    std::uint32_t previous = dc->text_color;
    dc->text_color = color;
    return previous;
  }

  int set_bk_mode(GdiDc handle, int mode) override {
    CairoDc* dc = find_dc(handle);
    if (!dc || (mode != gdi_transparent && mode != gdi_opaque)) return 0;
    int previous = dc->bk_mode;
    dc->bk_mode = mode;
    return previous;
  }

  int start_doc(GdiDc handle, const GdiDocInfo& info) override {
    CairoDc* dc = find_dc(handle);
    if (!dc || dc->doc_open) return -1;
    dc->title = utf16_to_utf8_lossy(info.doc_name);
    dc->surface = cairo_pdf_surface_create_for_stream(append_pdf, &dc->pdf, dc->width_px * 72.0 / dc->dpi_x,
                                                      dc->height_px * 72.0 / dc->dpi_y);
    dc->cr = cairo_create(dc->surface);
    if (cairo_status(dc->cr) != CAIRO_STATUS_SUCCESS) {
      dc->drop_document();
      return -1;
    }
    cairo_pdf_surface_set_metadata(dc->surface, CAIRO_PDF_METADATA_TITLE, dc->title.c_str());
    // Draw in device pixels.
    cairo_scale(dc->cr, 72.0 / dc->dpi_x, 72.0 / dc->dpi_y);
    dc->doc_open = true;
    return ++doc_ids_;
  }

  int start_page(GdiDc handle) override {
    CairoDc* dc = find_dc(handle);
    if (!dc || !dc->doc_open || dc->page_open) return -1;
    dc->page_open = true;
    return 1;
  }

  bool text_out(GdiDc handle, int x, int y, std::u16string_view text) override {
    CairoDc* dc = find_dc(handle);
    if (!dc || !dc->page_open) return false;
    cairo_t* cr = dc->cr;
    const CairoFont& font = *dc->font;
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, font.x_scale, 1.0);
    // A context made after the transform lays the text out for it.
    GPtr<PangoContext> context(pango_cairo_create_context(cr));
    cairo_font_options_t* options = make_font_options(false);
    pango_cairo_context_set_font_options(context.get(), options);
    cairo_font_options_destroy(options);
    auto styled = make_layout(context.get(), font, utf16_to_utf8_lossy(text));
    if (dc->bk_mode == gdi_opaque) {
      PangoRectangle logical{};
      pango_layout_get_extents(styled.get(), nullptr, &logical);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_rectangle(cr, 0, 0, double(logical.width) / PANGO_SCALE, double(logical.height) / PANGO_SCALE);
      cairo_fill(cr);
    }
    const std::uint32_t c = dc->text_color;
    cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
    cairo_move_to(cr, 0, 0);
    pango_cairo_show_layout(cr, styled.get());
    cairo_restore(cr);
    return cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  }

  int end_page(GdiDc handle) override {
    CairoDc* dc = find_dc(handle);
    if (!dc || !dc->page_open) return -1;
    cairo_show_page(dc->cr);
    dc->page_open = false;
    return cairo_status(dc->cr) == CAIRO_STATUS_SUCCESS ? 1 : -1;
  }

  int end_doc(GdiDc handle) override {
    CairoDc* dc = find_dc(handle);
    if (!dc || !dc->doc_open) return -1;
    if (dc->page_open) cairo_show_page(dc->cr);
    cairo_destroy(dc->cr);
    dc->cr = nullptr;
    cairo_surface_finish(dc->surface);
    bool ok = cairo_surface_status(dc->surface) == CAIRO_STATUS_SUCCESS;
    if (ok) ok = submit_pdf(dc->queue, dc->title, dc->pdf);
    dc->drop_document();
    return ok ? 1 : -1;
  }

  int abort_doc(GdiDc handle) override {
    CairoDc* dc = find_dc(handle);
    if (!dc || !dc->doc_open) return -1;
    dc->drop_document();
    return 1;
  }

  bool delete_dc(GdiDc handle) override {
    std::unique_ptr<CairoDc> dc;
    {
      std::lock_guard lock(mutex_);
      auto it = dcs_.find(handle);
      if (it == dcs_.end()) return false;
      dc = std::move(it->second);
      dcs_.erase(it);
    }
    return true;  // an open document is dropped with it
  }

 private:
  static GdiObject handle_of(CairoFont* font) { return reinterpret_cast<GdiObject>(font); }

  CairoDc* find_dc(GdiDc handle) {
    std::lock_guard lock(mutex_);
    auto it = dcs_.find(handle);
    return it == dcs_.end() ? nullptr : it->second.get();
  }

  std::shared_ptr<CairoFont> find_object(GdiObject object) {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(object);
    return it == objects_.end() ? nullptr : it->second;
  }

  std::mutex mutex_;
  std::unordered_map<GdiDc, std::unique_ptr<CairoDc>> dcs_;
  std::unordered_map<GdiObject, std::shared_ptr<CairoFont>> objects_;
  std::shared_ptr<CairoFont> stock_;
  std::atomic<int> doc_ids_{0};
};

}  // namespace

GdiApi& cairo_gdi() {
  static CairoGdi gdi;
  return gdi;
}

}  // namespace pelmar
