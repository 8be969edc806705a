// The Unicode service (platform/unicode.hpp) from ICU.
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <langinfo.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/linux/icu_unicode.hpp"
#include "platform/linux/locale_text.hpp"
#include "platform/unicode.hpp"

namespace pelmar {
namespace {

// Pairs an encoding label with the converter name ICU knows it by.
struct ConverterName {
  std::string_view encoding;
  const char* icu;
};

// ICU's converter where its name differs from the encoding's; every other
// encoding goes by its own name.
constexpr ConverterName kRenamed[] = {
    {"IBM866", "ibm-866"},    {"ISO-8859-8-I", "ISO-8859-8"}, {"GBK", "gb18030"},
    {"Big5", "Big5-HKSCS"},   {"Shift_JIS", "windows-31j"},   {"EUC-KR", "windows-949"},
};

// The match is exact and case-sensitive: "GBK" maps to "gb18030", while "gbk" is passed to ICU
// unchanged.
std::string converter_for(std::string_view encoding) {
  for (const auto& [name, icu] : kRenamed)
    if (name == encoding) return icu;
  return std::string(encoding);
}

using Converter = std::unique_ptr<UConverter, decltype(&ucnv_close)>;

// Returns an empty pointer whenever ICU reports failure, so callers only test it against null.
Converter open_converter(const char* name) {
  UErrorCode err = U_ZERO_ERROR;
  Converter conv(ucnv_open(name, &err), &ucnv_close);
  if (U_FAILURE(err)) conv.reset();
  return conv;
}

// For illegal, unassigned or irregular input, the error is cleared and one U+FFFD is written, so
// decoding goes on past bad bytes.
void replacement_callback(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                          UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
  *err = U_ZERO_ERROR;
  static const UChar kReplacement = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, err);
}

// UTF-16 to UTF-8, unpaired surrogates as U+FFFD.
std::string to_utf8(const std::u16string& text) {
  if (text.empty()) return {};
  const auto* src = reinterpret_cast<const UChar*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t needed = 0;
  UErrorCode err = U_ZERO_ERROR;
  // A preflight call with no buffer yields the needed length; the second call converts into a
  // string of exactly that size.
  u_strToUTF8WithSub(nullptr, 0, &needed, src, length, 0xFFFD, nullptr, &err);
  std::string out(static_cast<std::size_t>(needed), '\0');
  err = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), needed, &needed, src, length, 0xFFFD, nullptr, &err);
  return out;
}

// The buffer starts at bytes.size() + 16 UTF-16 units (10 bytes give 26) and doubles on overflow.
// ucnv_toUnicode advances target and src, so each retry resumes where the last stopped. flush is
// true because all input comes at once.
std::string decode_with(UConverter* conv, std::string_view bytes) {
  UErrorCode err = U_ZERO_ERROR;
  ucnv_setToUCallBack(conv, replacement_callback, nullptr, nullptr, nullptr, &err);
  std::u16string out(bytes.size() + 16, u'\0');
  const char* src = bytes.data();
  const char* src_end = src + bytes.size();
  std::size_t written = 0;
  for (;;) {
    UChar* target = reinterpret_cast<UChar*>(out.data()) + written;
    UChar* target_end = reinterpret_cast<UChar*>(out.data()) + out.size();
    err = U_ZERO_ERROR;
    ucnv_toUnicode(conv, &target, target_end, &src, src_end, nullptr, true, &err);
    written = static_cast<std::size_t>(target - reinterpret_cast<UChar*>(out.data()));
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(out.size() * 2);
      continue;
    }
    break;
  }
  out.resize(written);
  return to_utf8(out);
}

}  // namespace

bool is_unicode_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// The root locale applies no language-specific rules; full lowering may change the length of the
// text.
std::string to_lower_full(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Controls, format, surrogate, private-use, unassigned and line or paragraph separator characters
// are invisible. Of the space separators only ASCII space counts. Any other character is visible
// unless it is a grapheme extender.
bool icu_is_visible_char(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  switch (u_charType(cp)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR: return false;
    case U_SPACE_SEPARATOR: return c == ' ';
    default: return !u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND);
  }
}

bool can_decode_charset(std::string_view encoding) {
  return open_converter(converter_for(encoding).c_str()) != nullptr;
}

// An unknown encoding falls back to UTF-8. If even that converter cannot open, the bytes are
// returned unchanged.
std::string decode_charset(std::string_view bytes, std::string_view encoding) {
  Converter conv = open_converter(converter_for(encoding).c_str());
  // An encoding that ICU does not know is read as UTF-8.
  if (!conv) conv = open_converter("UTF-8");
  if (!conv) return std::string(bytes);
  return decode_with(conv.get(), bytes);
}

std::string locale_text_to_utf8(std::string_view text) {
  // Every character set a locale may have reads ASCII as ASCII.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(text);
  // CODESET names the character set of the current LC_CTYPE, which converter_for maps like any
  // other encoding label.
  return decode_charset(text, nl_langinfo(CODESET));
}

}  // namespace pelmar
