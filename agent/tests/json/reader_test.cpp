// The pull reader: positions, syntax errors, strings, numbers, skipping and
// the nesting limit, through small local records.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/format.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "result_text.hpp"

namespace pelmar::json {
namespace {

// Two required texts, read from either the object form or the two-element array form.
struct Pair {
  std::string a;
  std::string b;
  bool operator==(const Pair&) const = default;
};
// The name given here is the one the error texts quote, as in "expected struct Pair".
inline constexpr RecordSpec kPair{
    "struct Pair",
    {field<&Pair::a, text>("a", required), field<&Pair::b, text>("b", required)}};

struct Holder {
  std::vector<Pair> items;
  bool operator==(const Holder&) const = default;
};
// Holder is a single required list of Pair records, the outer shape of most documents below.
inline constexpr RecordSpec kHolder{
    "struct Holder", {field<&Holder::items, list<record<kPair>>>("items", required)}};

// Nesting of read values: a list of lists of ... of texts.
struct Deep {
  std::vector<Deep> next;
};
// Declared first so that the definition can pass read_deep to list as the reader of its own
// elements.
bool read_deep(Reader& r, Deep& d);
// Each level reads one list whose elements are read by this same function, so n opening brackets
// make n read values nested inside each other.
inline bool read_deep(Reader& r, Deep& d) { return list<read_deep>(r, d.next); }

Result<Holder> holder(std::string_view s) { return parse_document<Holder>(s, record<kHolder>); }
Result<Pair> pair(std::string_view s) { return parse_document<Pair>(s, record<kPair>); }

using test::err;

// The object and array forms may be mixed in one list, whitespace may stand anywhere between
// tokens, and unknown keys are skipped together with their nested values.
TEST(JsonReader, ReadsBothFormsAndSkipsUnknownKeys) {
  Holder expected{{{"x", "y"}, {"p", "q"}}};
  EXPECT_EQ(holder(R"({"items":[{"a":"x","b":"y"},["p","q"]]})").value(), expected);
  // The outer Holder here is in array form: its one element is the list of items.
  EXPECT_EQ(holder(" \r\n\t[ [ {\"b\":\"y\",\"z\":[1,{\"k\":null}],\"a\":\"x\"} , [\"p\",\"q\"] ] ] \n").value(),
            expected);
  // Keys are compared exactly, so "Items" is an unknown key and its value is skipped.
  EXPECT_EQ(holder(R"({"Items":3,"items":[]})").value(), Holder{});
}

TEST(JsonReader, ErrorTextsAndPositions) {
  struct Case {
    std::string doc;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{}", "missing field `items` at line 1 column 2"},
      {"{\"items\":[{\"a\":\"s\",\"b\":\"t\"}\n]}x", "trailing characters at line 2 column 3"},
      {R"({"items":null})", "invalid type: null, expected a sequence at line 1 column 13"},
      {R"({"items":[],"items":[]})", "duplicate field `items` at line 1 column 19"},
      {R"({"items":[{"a":"s"}]})", "missing field `b` at line 1 column 19"},
      {R"({"items":[{"b":"s"}]})", "missing field `a` at line 1 column 19"},
      {R"({"items":[{"a":5}]})", "invalid type: integer `5`, expected a string at line 1 column 16"},
      {R"({"items":[{"a":-1.5e3}]})", "invalid type: floating point `-1500.0`, expected a string at line 1 column 21"},
      {R"({"items":[{"a":[1,[2]]}]})", "invalid type: sequence, expected a string at line 1 column 22"},
      {R"({"items":[{"a":{"q":1}}]})", "invalid type: map, expected a string at line 1 column 22"},
      {R"({"items":[{"a":true}]})", "invalid type: boolean `true`, expected a string at line 1 column 19"},
      {R"({"items":[5]})", "invalid type: integer `5`, expected struct Pair at line 1 column 11"},
      {R"({"items":["q\"\n"]})", "invalid type: string \"q\\\"\\n\", expected struct Pair at line 1 column 17"},
      // Separators other than the space, extenders, private use: shown as code points.
      {R"({"items":["a\u00a0\u00e9\u0301\ue000 b"]})",
       "invalid type: string \"a\\u{a0}é\\u{301}\\u{e000} b\", expected struct Pair at line 1 column 39"},
      {"[]", "invalid length 0, expected struct Holder with 1 element at line 1 column 2"},
      {R"({"items":[["x"]]})", "invalid length 1, expected struct Pair with 2 elements at line 1 column 15"},
      {"[ [ ] , [ ] ]", "trailing characters at line 1 column 9"},
      {"[[],]", "trailing comma at line 1 column 5"},
      {"[[]", "EOF while parsing a list at line 1 column 3"},
      {R"({"items":[],})", "trailing comma at line 1 column 13"},
      {R"({"items":[1,]})", "invalid type: integer `1`, expected struct Pair at line 1 column 11"},
      {R"({"items":[["a","b"],]})", "trailing comma at line 1 column 21"},
      {R"({"items" [})", "expected `:` at line 1 column 10"},
      {R"({"items":[] "x":1})", "expected `,` or `}` at line 1 column 13"},
      {R"({"items":[[] []]})", "invalid length 0, expected struct Pair with 2 elements at line 1 column 12"},
      {R"({"items":[["a","b"] []]})", "expected `,` or `]` at line 1 column 21"},
      {R"({,})", "key must be a string at line 1 column 2"},
      {R"({"items")", "EOF while parsing an object at line 1 column 8"},
      {R"({"it)", "EOF while parsing a string at line 1 column 4"},
      {R"({"items":nul})", "expected ident at line 1 column 13"},
      {R"({"items":[{"a":"\q"}]})", "invalid escape at line 1 column 18"},
      {"{\"items\":[{\"a\":\"x\ty\"}]}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 18"},
      {"{\"z\":\"\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
      {R"({"items":[{"a":"\uDC00"}]})", "lone leading surrogate in hex escape at line 1 column 22"},
      {R"({"items":[{"a":"\uD800x"}]})", "unexpected end of hex escape at line 1 column 23"},
      {R"({"items":[{"a":"\uD800\n"}]})", "unexpected end of hex escape at line 1 column 24"},
      {R"({"items":[{"a":"\uD800\u0041"}]})", "lone leading surrogate in hex escape at line 1 column 28"},
      {R"({"items":[{"a":"\u00G0"}]})", "invalid escape at line 1 column 21"},
      {R"({"items":[{"a":"\u12"}]})", "invalid escape at line 1 column 21"},
      {R"({"z":"\u1x00"})", "invalid escape at line 1 column 10"},
      {R"({"z":"\uG)", "invalid escape at line 1 column 9"},
      {R"({"items":[{"a":"\uD800\u00x0"}]})", "invalid escape at line 1 column 27"},
      {R"({"items":[{"a":"\u00)", "EOF while parsing a string at line 1 column 20"},
      {"{\"items\":[{\"a\":\"\xC3\"}]}", "invalid unicode code point at line 1 column 18"},
      {R"({"items":[{"a":01}]})", "invalid number at line 1 column 17"},
      {R"({"items":[{"a":1.}]})", "invalid number at line 1 column 18"},
      {R"({"items":[{"a":1e+}]})", "invalid number at line 1 column 19"},
      {R"({"items":[{"a":-}]})", "invalid number at line 1 column 17"},
      {R"({"items":[{"a":1e999}]})", "number out of range at line 1 column 20"},
      {R"({"items":x})", "expected value at line 1 column 10"},
      {R"({"z":[1,]})", "expected value at line 1 column 9"},
      {R"({"z":{"a":1,}})", "key must be a string at line 1 column 13"},
      {R"({"z":[1 2]})", "expected `,` or `]` at line 1 column 9"},
      {R"({"z":"\x"})", "invalid escape at line 1 column 8"},
      {R"({"z":[)", "EOF while parsing a list at line 1 column 6"},
  };
  // The document goes out with a failure so that the failing case can be told apart.
  for (const auto& c : cases) EXPECT_EQ(err(holder(c.doc)), c.error) << c.doc;
}

TEST(JsonReader, StringsDecodeEscapesAndUtf8) {
  EXPECT_EQ(pair(R"(["\"\\\/\b\f\n\r\t", "\u00e9\uD83D\uDE00\u0000é"])").value(),
            (Pair{"\"\\/\b\f\n\r\t", std::string("\xC3\xA9\xF0\x9F\x98\x80") + std::string(1, '\0') + "é"}));
  // Skipped strings are only scanned: surrogates and bytes are not judged.
  EXPECT_EQ(pair("{\"x\":\"\\uDC00\xFF\",\"a\":\"1\",\"b\":\"2\"}").value(), (Pair{"1", "2"}));
  // Keys are decoded before they are compared.
  EXPECT_EQ(pair(R"({"\u0061":"1","b":"2"})").value(), (Pair{"1", "2"}));
}

// Strings are scanned in blocks: the byte that ends a run (quote, backslash,
// control character) and the first byte that is not ASCII are found at every
// place, across the blocks' edges, for strings that are read and skipped.
TEST(JsonReader, StringEndsFoundAtEveryPlace) {
  constexpr const char* kControl = "control character (\\u0000-\\u001F) found while parsing a string";
  // Run lengths from 0 to 40 move each special byte through every offset of the scan, before, at
  // and after the edges of its blocks.
  for (std::size_t k = 0; k <= 40; ++k) {
    const std::string run(k, 'a');
    const std::string tail(20, 'z');
    auto at = [](std::size_t column) { return " at line 1 column " + std::to_string(column); };
    EXPECT_EQ(pair("[\"" + run + "\",\"b\"]").value(), (Pair{run, "b"})) << k;
    EXPECT_EQ(pair("[\"" + run + "é" + tail + "\",\"b\"]").value(), (Pair{run + "é" + tail, "b"})) << k;
    EXPECT_EQ(pair("[\"" + run + "\\n" + tail + "\",\"b\"]").value(), (Pair{run + "\n" + tail, "b"})) << k;
    // `["` then the run: the byte after the run is column k + 3.
    EXPECT_EQ(err(pair("[\"" + run + "\x01" + tail + "\"]")), kControl + at(k + 3)) << k;
    // Bad UTF-8 is reported at the string's closing quote: `["` is 2 bytes, the run k, \xFF one
    // and the tail 20, so the quote is column k + 24.
    EXPECT_EQ(err(pair("[\"" + run + "\xFF" + tail + "\"]")), "invalid unicode code point" + at(k + 24)) << k;
    // The escape \t takes two bytes, so \xFF is column k + 5 and the quote that reports it is k +
    // 6.
    EXPECT_EQ(err(pair("[\"" + run + "\\t\xFF\"]")), "invalid unicode code point" + at(k + 6)) << k;
    // Not ASCII just before the closing quote, with the text going on after it.
    EXPECT_EQ(err(pair("[\"" + run + "\xFF\",\"" + tail + "\"]")), "invalid unicode code point" + at(k + 4)) << k;
    EXPECT_EQ(pair("[\"" + run + "é\",\"" + tail + "\"]").value(), (Pair{run + "é", tail})) << k;
    // With no closing quote the last byte read is the end of the run, column k + 2.
    EXPECT_EQ(err(pair("[\"" + run)), "EOF while parsing a string" + at(k + 2)) << k;
    // `{"x":"` then the run of a value that is skipped.
    EXPECT_EQ(err(pair("{\"x\":\"" + run + "\x1F" + tail + "\"}")), kControl + at(k + 7)) << k;
    // The backslash is column k + 7, and the input ends before the byte it escapes.
    EXPECT_EQ(err(pair("{\"x\":\"" + run + "\\")), "EOF while parsing a string" + at(k + 7)) << k;
  }
}

// 2000 levels of skipped brackets are read without reaching the limit that applies to values that
// are read.
TEST(JsonReader, SkippedValuesNestToAnyDepth) {
  std::string doc = "{\"skip\":";
  doc.append(2000, '[');
  doc += "{\"k\":{\"q\":1}}";
  doc.append(2000, ']');
  doc += ",\"a\":\"x\",\"b\":\"y\"}";
  EXPECT_EQ(pair(doc).value(), (Pair{"x", "y"}));
}

// 127 levels of read lists pass; the 128th opening bracket, column 128, is refused.
TEST(JsonReader, NestingLimitCountsReadValues) {
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  auto read = [](const std::string& s) { return parse_document<Deep>(s, read_deep); };
  EXPECT_TRUE(read(nested(127)).has_value());
  EXPECT_EQ(err(read(nested(128))), "recursion limit exceeded at line 1 column 128");
}

// Integers up to the unsigned 64-bit maximum are kept in u and those down to the signed 64-bit
// minimum in i; one step beyond either becomes floating.
TEST(JsonReader, NumbersKeepIntegersExact) {
  auto number = [](std::string_view s) {
    Reader r(s);
    Number n;
    EXPECT_TRUE(r.read_number(n)) << s;
    return n;
  };
  EXPECT_EQ(number("18446744073709551615").u, 18446744073709551615ull);
  EXPECT_EQ(number("-9223372036854775808").i, INT64_MIN);
  EXPECT_EQ(number("18446744073709551616").kind, Number::Kind::floating);
  EXPECT_EQ(number("-9223372036854775809").kind, Number::Kind::floating);
  // -0 keeps its sign as a double, 1e-400 underflows to zero instead of failing, and 2.5e-320
  // comes out as the same subnormal the literal gives.
  EXPECT_TRUE(std::signbit(number("-0").f));
  EXPECT_EQ(number("1e-400").f, 0.0);
  EXPECT_EQ(number("0.1").f, 0.1);
  EXPECT_EQ(number("2.5e-320").f, 2.5e-320);
}

// Short numerals take a quicker path; every one must still be the nearest
// double, as the full conversion gives it.
TEST(JsonReader, ShortDecimalsAreTheNearestDouble) {
  // std::from_chars is the reference: its result is the nearest double to the numeral.
  auto full = [](const std::string& s) {
    double v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
  };
  // "5." and ".5" are not JSON numbers, but decimal_to_double takes them and must convert them
  // like from_chars does.
  std::vector<std::string> numerals = {"0",     "0.0",  "5.",    ".5",        "0.1",        "0.3",
                                       "12.50", "1e2",  "1.5E-3", "999999999999999", "9999999999999999",
                                       "0.000000000000001", "123456789012345.6", "4.35", "8.675"};
  // A fixed seed and a 64-bit linear congruential step make the same 20000 numerals on every run.
  std::uint64_t state = 0x5eed;
  for (int i = 0; i < 20000; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The shift is from 11 to 50 bits: shifting by 50 leaves at most 14 bits, up to 5 digits, and
    // shifting by 11 leaves 53 bits, up to 16 digits.
    std::string digits = std::to_string(state >> (11 + state % 40));
    // The point may go anywhere from before the first digit to after the last, so leading and
    // trailing points occur as well.
    std::size_t point = (state >> 7) % (digits.size() + 1);
    numerals.push_back(digits.substr(0, point) + "." + digits.substr(point));
  }
  for (const auto& s : numerals) {
    // Every numeral must be accepted and must give exactly the value from_chars gives.
    auto v = decimal_to_double(s);
    ASSERT_TRUE(v.has_value()) << s;
    EXPECT_EQ(*v, full(s)) << s;
  }
}

// Whole values keep ".0", no exponent is used even for 1e20, and 2^64 prints its shortest digits
// padded with zeros.
TEST(JsonFormat, FloatsAsPeopleReadThem) {
  EXPECT_EQ(display_float(3.0), "3.0");
  EXPECT_EQ(display_float(-0.0), "-0.0");
  EXPECT_EQ(display_float(0.1), "0.1");
  EXPECT_EQ(display_float(1e20), "100000000000000000000.0");
  EXPECT_EQ(display_float(1.5e-7), "0.00000015");
  EXPECT_EQ(display_float(NAN), "NaN");
  EXPECT_EQ(display_float(-INFINITY), "-inf");
  EXPECT_EQ(display_float(18446744073709551616.0), "18446744073709552000.0");
  std::string s;
  // The JSON form switches to an exponent from 1e16 upward and for 1.5e-7, while 1e15 and 0.001
  // stay plain.
  for (double v : {3.0, 0.001, 1e20, 1e15, 1e16, 1.5e-7, 123.456, -2.5}) {
    append_json_float(s, v);
    s += ' ';
  }
  EXPECT_EQ(s, "3.0 0.001 1e20 1000000000000000.0 1e16 1.5e-7 123.456 -2.5 ");
}

}  // namespace
}  // namespace pelmar::json
