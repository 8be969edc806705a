/*
 * Prints a receipt through the printer's own driver with GDI. print_via_driver opens a device
 * context for the system printer. DriverPrint::run reads the page size and resolution, then fits
 * four fixed-pitch fonts (semibold and bold, each at normal and double size) so that a full line
 * of the receipt's columns fits the paper width, then draws the wrapped lines page by page.
 * Created fonts, the font the DC had before and whether a document was started are recorded in
 * DriverPrintContext. release_driver_context undoes them after run returns, whether it succeeded
 * or failed.
 */
#include "printer/driver_printing.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "core/unicode.hpp"

namespace pelmar {
namespace {

constexpr int kFontCount = 4;

// Layout arithmetic runs in 64 bits so that absurd driver values cannot
// overflow; results that go back to the driver are clamped to 32 bits.
using Px = std::int64_t;

// Every coordinate and size handed to GDI goes through here, since GDI takes int.
int clamp_int(Px v) {
  return static_cast<int>(std::clamp<Px>(v, std::numeric_limits<int>::min(),
                                         std::numeric_limits<int>::max()));
}

// Rejects an empty name, invalid UTF-8 and any name that contains a control character, before the
// name is used to open the device context.
bool is_usable_name(std::string_view name) {
  if (name.empty() || !is_valid_utf8(name)) return false;
  for (std::size_t pos = 0; pos < name.size();) {
    if (is_control_char(next_code_point(name, pos))) return false;
  }
  return true;
}

// One of the four fonts: its weight, how many characters must fit on a line, the first width
// tried, and the extra pixels added between lines.
struct FontStyle {
  int weight;
  std::size_t chars_per_line;
  Px start_width;
  int line_extra;  // added to the measured height for the line height
};

GdiFontRequest font_request(int height, int width, int weight) {
  GdiFontRequest request;
  // A negative height asks GDI to match the character height rather than the cell height.
  request.height = -height;
  request.width = width;
  request.escapement = 0;
  request.orientation = 0;
  request.weight = weight;
  request.italic = false;
  request.underline = false;
  request.strike_out = false;
  request.charset = gdi_default_charset;
  request.out_precision = gdi_out_default_precis;
  request.clip_precision = gdi_clip_default_precis;
  request.quality = gdi_nonantialiased_quality;
  // With a fixed pitch, every character is as wide as the "M" used for fitting.
  request.pitch_and_family = gdi_fixed_pitch | gdi_ff_modern;
  request.face_name = u"Courier New";
  return request;
}

// A failed select returns null or the error object. In either case the font was not selected.
bool select_failed(GdiObject previous) {
  return previous == nullptr || previous == gdi_error_object();
}

class DriverPrint {
 public:
  DriverPrint(GdiApi& gdi, DriverPrintContext& ctx) : gdi_(gdi), ctx_(ctx) {}

  Status run(const PrinterDevice& printer, const ReceiptDocument& doc);

 private:
  Status read_device();
  Status fit_font(int index, const FontStyle& style);
  Status draw_lines(const std::vector<ReceiptLine>& lines);
  Px font_height(Px w) const;

  GdiApi& gdi_;
  DriverPrintContext& ctx_;
  Px ppi_x_ = 0, ppi_y_ = 0, page_width_ = 0, page_height_ = 0;
  Px margin_x_ = 0, margin_y_ = 0, print_width_ = 0, extra_strikes_ = 0;
  // The line height of each font, indexed as bold + 2 × double size, the same index draw_lines
  // uses.
  std::array<Px, kFontCount> line_heights_{};
};

Status DriverPrint::read_device() {
  GdiDc dc = ctx_.device_context;
  ppi_y_ = gdi_.get_device_caps(dc, GdiDeviceCap::logpixelsy);
  ppi_x_ = gdi_.get_device_caps(dc, GdiDeviceCap::logpixelsx);
  page_width_ = gdi_.get_device_caps(dc, GdiDeviceCap::horzres);
  page_height_ = gdi_.get_device_caps(dc, GdiDeviceCap::vertres);
  if (ppi_y_ <= 0 || ppi_x_ <= 0 || page_width_ <= 0 || page_height_ <= 0)
    return fail("O driver informou um formato de papel inválido.");
  return {};
}

// Five thirds of the width, scaled by ppi_y / ppi_x.
Px DriverPrint::font_height(Px w) const {
  // w × ppi_y × 5 can pass 64 bits for extreme driver values, so the product is taken in 128 bits.
  // With w 20 and 203 ppi on both axes, 20300 / 609 gives 33. The result is then clamped to
  // between 1 and INT_MAX.
  __extension__ using Wide = __int128;
  const Wide h = (Wide{w} * ppi_y_ * 5) / (Wide{ppi_x_} * 3);
  return h < 1 ? 1 : h > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<Px>(h);
}

Status DriverPrint::fit_font(int index, const FontStyle& style) {
  GdiDc dc = ctx_.device_context;
  // The sample is one full line of M in this style's column count, such as 48 at normal size or 24
  // at double size.
  const std::u16string sample(style.chars_per_line, u'M');
  Px w = style.start_width;
  for (;;) {
    const Px h = font_height(w);
    GdiObject font = gdi_.create_font(font_request(clamp_int(h), clamp_int(w), style.weight));
    if (font == nullptr) return fail("Não foi possível preparar a fonte do cupom.");

    GdiObject previous = gdi_.select_object(dc, font);
    if (select_failed(previous)) {
      gdi_.delete_object(font);
      return fail("Não foi possível selecionar a fonte do cupom.");
    }
    // Only the first successful select returns the font the DC had before. It is kept so it can be
    // selected again later.
    if (ctx_.initial_font == nullptr) ctx_.initial_font = previous;

    auto size = gdi_.get_text_extent(dc, sample);
    if (!size || size->cy <= 0) {
      gdi_.select_object(dc, ctx_.initial_font);
      gdi_.delete_object(font);
      return fail("Não foi possível medir o texto do cupom.");
    }
    // The line plus the pixels that the extra strikes shift it by must fit within the print width.
    if (Px{size->cx} + extra_strikes_ <= print_width_) {
      // The accepted font stays selected and is owned through ctx_.fonts. Its position there
      // matches `index` because run fits fonts 0 to 3 in turn.
      ctx_.fonts.push_back(font);
      line_heights_[index] = Px{size->cy} + style.line_extra;
      return {};
    }
    // When the line is too wide, the earlier font is selected again before this one is deleted,
    // because a selected GDI object should not be deleted. The loop then retries one pixel
    // narrower, down to width 1.
    gdi_.select_object(dc, ctx_.initial_font);
    gdi_.delete_object(font);
    if (w < 2) return fail("O driver não suporta a largura configurada.");
    w -= 1;
  }
}

Status DriverPrint::draw_lines(const std::vector<ReceiptLine>& lines) {
  GdiDc dc = ctx_.device_context;
  const Px bottom = page_height_ - margin_y_;
  Px y = margin_y_;
  for (const ReceiptLine& line : lines) {
    const bool is_double = line.size == TextSize::double_size;
    // 0 is normal, 1 bold, 2 double and 3 double bold, matching the order of styles in run.
    const std::size_t index = (line.bold != 0 ? 1 : 0) + (is_double ? 2 : 0);
    const Px line_height = line_heights_[index];

    if (gdi_.select_object(dc, ctx_.fonts[index]) == nullptr)
      return fail("Não foi possível aplicar a formatação do cupom.");

    // The page breaks before drawing when the line would pass the bottom margin. run has already
    // checked that the tallest line fits on one page, so a fresh page always has room.
    if (y + line_height > bottom) {
      if (gdi_.end_page(dc) <= 0 || gdi_.start_page(dc) <= 0)
        return fail("Falha ao imprimir a próxima página.");
      y = margin_y_;
    }

    const std::u16string text = utf8_to_utf16(line.text);
    Px width = 0;
    if (!text.empty()) {
      auto size = gdi_.get_text_extent(dc, text);
      if (!size) return fail("Não foi possível posicionar o texto do cupom.");
      width = size->cx;
    }

    // Only normal, non-bold lines are drawn extra times, each one pixel further right, which
    // thickens them.
    const Px strikes = (line.bold != 0 || is_double) ? 0 : extra_strikes_;
    Px x = margin_x_;
    // Centering counts the strikes as part of the width. A line wider than the print area starts
    // at the left margin.
    if (line.align == Align::center) x = margin_x_ + std::max<Px>((print_width_ - (width + strikes)) / 2, 0);

    if (!text.empty()) {
      for (Px i = 0; i <= strikes; ++i) {
        if (!gdi_.text_out(dc, clamp_int(x + i), clamp_int(y), text))
          return fail("Falha ao enviar o texto ao driver.");
      }
    }
    y += line_height;
  }
  return {};
}

Status DriverPrint::run(const PrinterDevice& printer, const ReceiptDocument& doc) {
  if (auto status = read_device(); !status) return status;

  // A margin is ppi / 25 pixels, about one millimetre, so 203 ppi gives 8.
  margin_y_ = std::max<Px>(ppi_y_ / 25, 1);
  margin_x_ = std::max<Px>(ppi_x_ / 25, 1);
  const Px paper_mm = printer.paper_width_mm.value_or(80);
  // Converts millimetres to pixels at 25.4 mm per inch: 80 mm at 203 ppi gives 162400 / 254 = 639.
  const Px paper_px = (paper_mm * ppi_x_ * 10) / 254;
  // Takes the narrower of the driver's page and the configured paper, less both margins. With the
  // numbers above and a wider page, that is 639 − 16 = 623.
  print_width_ = std::min(page_width_, paper_px) - 2 * margin_x_;
  const std::size_t columns = doc.columns;
  // At least one pixel per column is needed, or the starting cell width could be zero.
  if (columns == 0 || print_width_ < 0 || static_cast<std::uint64_t>(print_width_) < columns)
    return fail("Configure a largura do papel no driver da impressora.");

  // 203 ppi gives one extra strike, and 406 gives two.
  extra_strikes_ = std::max<Px>(ppi_x_ / 203, 1);
  // With 623 pixels, 1 strike and 48 columns, (623 − 1) / 48 gives a cell width of 12.
  const Px cell_width = (print_width_ - extra_strikes_) / static_cast<Px>(columns);

  // Double-size fonts fit half the columns at twice the cell width, so a double line starts as
  // wide as a normal one.
  const std::array<FontStyle, kFontCount> styles{{
      {gdi_fw_semibold, columns, cell_width, 1},
      {gdi_fw_bold, columns, cell_width, 1},
      {gdi_fw_semibold, columns / 2, 2 * cell_width, 2},
      {gdi_fw_bold, columns / 2, 2 * cell_width, 2},
  }};
  for (int i = 0; i < kFontCount; ++i) {
    if (auto status = fit_font(i, styles[i]); !status) return status;
  }

  GdiDc dc = ctx_.device_context;
  if (gdi_.set_text_color(dc, 0) == gdi_clr_invalid || gdi_.set_bk_mode(dc, gdi_transparent) == 0)
    return fail("Não foi possível configurar o contraste do cupom.");

  const std::vector<ReceiptLine> lines = collect_wrapped_lines(doc);

  const Px tallest = *std::max_element(line_heights_.begin(), line_heights_.end());
  // Checked before the document starts, so this failure leaves nothing in the queue.
  if (page_height_ < tallest + 2 * margin_y_)
    return fail("Configure o tamanho do papel no driver da impressora.");

  if (gdi_.start_doc(dc, GdiDocInfo{u"Pelmar - Pedido"}) <= 0)
    return fail("Não foi possível iniciar a impressão pelo driver.");
  // From here on, release_driver_context aborts the document if run returns early.
  ctx_.document_started = true;

  if (gdi_.start_page(dc) <= 0) return fail("Não foi possível iniciar a página.");

  if (auto status = draw_lines(lines); !status) return status;

  if (gdi_.end_page(dc) <= 0 || gdi_.end_doc(dc) <= 0)
    return fail("Falha ao concluir o envio à fila de impressão. Confira a fila antes de reenviar.");
  // Cleared only after both calls succeed, so a failed end leads to an abort instead of leaving
  // the document open.
  ctx_.document_started = false;
  return {};
}

}  // namespace

std::optional<std::string_view> system_printer_name(const PrinterDevice& printer) {
  const auto& name = system_or_product_name(printer);
  if (!name) return std::nullopt;
  return *name;
}

// Works in order. It aborts an unfinished document, selects the earlier font again so the created
// fonts are no longer in use, deletes those fonts, then deletes the DC. Each field is reset, so a
// second call does nothing.
void release_driver_context(DriverPrintContext& ctx, GdiApi& gdi) {
  if (ctx.document_started) {
    gdi.abort_doc(ctx.device_context);
    ctx.document_started = false;
  }
  if (ctx.initial_font != nullptr) {
    gdi.select_object(ctx.device_context, ctx.initial_font);
    ctx.initial_font = nullptr;
  }
  for (GdiObject font : ctx.fonts) gdi.delete_object(font);
  ctx.fonts.clear();
  if (ctx.device_context != nullptr) {
    gdi.delete_dc(ctx.device_context);
    ctx.device_context = nullptr;
  }
}

Status print_via_driver(const PrinterDevice& printer, const ReceiptDocument& doc, GdiApi& gdi) {
  auto name = system_printer_name(printer);
  if (!name) return fail("Selecione uma impressora instalada.");
  if (!is_usable_name(*name)) return fail("Nome de impressora inválido.");

  GdiDc dc = gdi.create_dc(u"WINSPOOL", utf8_to_utf16(*name));
  if (dc == nullptr) return fail("Não foi possível abrir o driver da impressora.");

  DriverPrintContext ctx;
  ctx.device_context = dc;
  // release_driver_context runs whatever run returned, so the fonts and the DC do not outlive this
  // call.
  Status status = DriverPrint(gdi, ctx).run(printer, doc);
  release_driver_context(ctx, gdi);
  return status;
}

}  // namespace pelmar
