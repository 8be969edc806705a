#pragma once
// Records described once: read in both forms by one generic reader, written
// (object form, every key, none as null) by one generic writer.
//
// Usage:
//   struct Point { std::string name; std::optional<std::string> label; std::uint16_t x = 0; };
//   inline constexpr json::RecordSpec kPointSpec{
//       "struct Point",
//       {json::field<&Point::name, json::text>("name", json::required),
//        json::field<&Point::label, json::optional_text>("label", json::optional),
//        json::field<&Point::x, json::uint<std::uint16_t>>("x", json::defaulted)}};
//   bool read_point(json::Reader& r, Point& out) { return json::read_record(r, kPointSpec, out); }
//   Result<Point> p = json::parse_document<Point>(text, read_point);
//   json::write_record<kPointSpec>(writer, point);   // {"name":…,"label":…,"x":…}
//
// Presence of a key:
//   required  - the object form must hold it ("missing field `k`" when it closes);
//   optional  - may be absent from the object form (the member keeps its
//               value-initialised state, i.e. none), but the array form needs
//               its element (null for none);
//   defaulted - may be absent from both forms; the member keeps its
//               value-initialised default. An array form may stop before it.
// Members start value-initialised: pass a fresh record.
// Value readers are `bool(Reader&, T&)`; combinators below build lists,
// nullable records and records from other readers. A field's value is written
// with the writer's own form of texts, whole numbers, booleans and their
// optionals, or with the value writer given as the field's third argument
// (`void(JsonWriter&, const T&)`, e.g. json::written<kOtherSpec>).
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace pelmar::json {

enum Presence : std::uint8_t { required, optional, defaulted };

template <class R>
struct Field {
  std::string_view key;
  Presence presence;
  bool (*read)(Reader&, R&);
  void (*write)(JsonWriter&, const R&);  // none for a value with no written form
  bool written;  // `write` is set; known when compiling, where an address is not (ASan)
  bool readable;  // made by field(); a table entry left out is value-initialized, false
};

namespace detail {
// Called where a record table is checked when compiling: a call is no
// constant expression, so a table that breaks the check does not compile.
inline void record_table_has_a_field_without_reader() {}
inline void record_name_too_long() {}
}  // namespace detail

// A record's table. Its size is the number of fields written in it (the
// constructor deduces N from the braced list), and the array form's
// "struct X with N elements" follows from that size:
//   inline constexpr json::RecordSpec kPointSpec{"struct Point", {field..., field...}};
// A size given by hand that is larger than the list leaves fields without a
// reader: that table does not compile.
template <class R, std::size_t N>
class RecordSpec {
 public:
  static_assert(N >= 1 && N <= 64);
  using record_type = R;

  consteval RecordSpec(std::string_view expected, const Field<R> (&table)[N]) : expected(expected) {
    for (std::size_t i = 0; i < N; ++i) {
      if (!table[i].readable) detail::record_table_has_a_field_without_reader();
      fields[i] = table[i];
    }
    const std::string_view with = " with ";
    const std::string_view noun = N == 1 ? " element" : " elements";
    char digits[2] = {};
    std::size_t digit_count = 0;
    for (std::size_t v = N; v != 0; v /= 10) digits[digit_count++] = static_cast<char>('0' + v % 10);
    if (expected.size() + with.size() + digit_count + noun.size() > array_text_.size())
      detail::record_name_too_long();
    auto put = [this](std::string_view part) {
      for (char c : part) array_text_[array_size_++] = c;
    };
    put(expected);
    put(with);
    while (digit_count != 0) array_text_[array_size_++] = digits[--digit_count];
    put(noun);
  }

  std::string_view expected;  // "struct X", in invalid-type errors
  std::array<Field<R>, N> fields{};

  // "struct X with N elements", in invalid-length errors.
  constexpr std::string_view array_expected() const { return {array_text_.data(), array_size_}; }

 private:
  std::array<char, 96> array_text_{};
  std::size_t array_size_ = 0;
};

namespace detail {
template <auto Member>
struct member_of;
template <class C, class M, M C::*P>
struct member_of<P> {
  using record = C;
  using type = M;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {
  using value_type = T;
};

template <class F>
struct reader_target;
template <class T>
struct reader_target<bool (*)(Reader&, T&)> {
  using type = T;
};
}  // namespace detail

// The value type that a reader function fills.
template <auto Read>
using target_of = typename detail::reader_target<decltype(+Read)>::type;

// Values that JsonWriter::value writes as they are.
template <class T>
constexpr bool plainly_written() {
  if constexpr (detail::is_optional<T>::value) return plainly_written<typename detail::is_optional<T>::value_type>();
  else return std::is_same_v<T, std::string> || std::is_integral_v<T>;
}

// The writer's own form of a value (null for none).
template <class T>
  requires(plainly_written<T>())
void plain(JsonWriter& w, const T& value) {
  w.value(value);
}

namespace detail {
// No writer given: the plain form where there is one.
inline constexpr std::nullptr_t no_writer = nullptr;
}  // namespace detail

// One key: its member, the reader of its value and, where the plain form does
// not fit, the writer of its value.
template <auto Member, auto Read, auto Write = detail::no_writer>
constexpr Field<typename detail::member_of<Member>::record> field(std::string_view key, Presence presence) {
  using R = typename detail::member_of<Member>::record;
  using T = typename detail::member_of<Member>::type;
  constexpr bool given = !std::is_null_pointer_v<decltype(Write)>;
  void (*write)(JsonWriter&, const R&) = nullptr;
  if constexpr (given) write = [](JsonWriter& w, const R& rec) { Write(w, rec.*Member); };
  else if constexpr (plainly_written<T>()) write = [](JsonWriter& w, const R& rec) { plain(w, rec.*Member); };
  return {key, presence, [](Reader& r, R& rec) { return Read(r, rec.*Member); }, write,
          given || plainly_written<T>(), true};
}

// ---- value readers usable in fields
inline bool text(Reader& r, std::string& out) { return r.read_text(out); }
inline bool optional_text(Reader& r, std::optional<std::string>& out) { return r.read_optional_text(out); }

template <class U>
constexpr std::string_view unsigned_name() {
  if constexpr (std::is_same_v<U, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<U, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<U, std::uint32_t>) return "u32";
  else return "u64";
}

// A JSON integer within U's range; expected text "u8", "u16", "u32" or "u64".
template <class U>
bool uint(Reader& r, U& out) {
  std::uint64_t v = 0;
  if (!r.read_unsigned(std::numeric_limits<U>::max(), unsigned_name<U>(), v)) return false;
  out = static_cast<U>(v);
  return true;
}

// null is none, anything else is read with U's reader.
template <auto Read>
bool nullable(Reader& r, std::optional<target_of<Read>>& out) {
  if (r.peek() == 'n') {
    if (!r.read_ident("null")) return false;
    out.reset();
    return true;
  }
  // Read in place; a value that fails leaves none.
  if (!Read(r, out.emplace())) {
    out.reset();
    return false;
  }
  return true;
}

// A JSON array of elements read with Elem (anything else: "a sequence").
template <auto Elem>
bool list(Reader& r, std::vector<target_of<Elem>>& out) {
  if (r.peek() != '[') return r.invalid_type("a sequence");
  if (!r.enter()) return false;
  out.clear();
  bool first = true;
  for (;;) {
    bool has = false;
    if (!r.next_element(first, has)) return false;
    if (!has) break;
    if (!Elem(r, out.emplace_back())) return false;
  }
  r.bump();
  r.leave();
  return true;
}

// ---- the generic record reader
namespace detail {
// Keys are short: compared here rather than by a library call per key.
inline bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}
}  // namespace detail

template <class R, std::size_t N>
bool read_object_form(Reader& r, const RecordSpec<R, N>& spec, R& out) {
  std::uint64_t seen = 0;
  bool first = true;
  std::size_t next = 0;  // keys mostly come in the table's order: look there first
  for (;;) {
    bool has = false;
    std::string_view key;
    if (!r.next_key(first, has, key)) return false;
    if (!has) break;
    std::size_t i = next;
    if (i == N || !detail::same_key(spec.fields[i].key, key)) {
      i = 0;
      while (i < N && !detail::same_key(spec.fields[i].key, key)) ++i;
    }
    next = i == N ? N : i + 1;
    if (i == N) {
      if (!r.expect_colon() || !r.skip_value()) return false;
      continue;
    }
    if (seen & (std::uint64_t(1) << i)) return r.fail("duplicate field `" + std::string(spec.fields[i].key) + "`");
    seen |= std::uint64_t(1) << i;
    if (!r.expect_colon() || !spec.fields[i].read(r, out)) return false;
  }
  r.bump();  // '}'
  for (std::size_t i = 0; i < N; ++i) {
    if (spec.fields[i].presence == required && !(seen & (std::uint64_t(1) << i)))
      return r.fail("missing field `" + std::string(spec.fields[i].key) + "`");
  }
  return true;
}

template <class R, std::size_t N>
bool read_array_form(Reader& r, const RecordSpec<R, N>& spec, R& out) {
  bool first = true;
  bool ended = false;
  for (std::size_t i = 0; i < N; ++i) {
    if (!ended) {
      bool has = false;
      if (!r.next_element(first, has)) return false;
      ended = !has;
    }
    if (ended) {
      if (spec.fields[i].presence == defaulted) continue;
      r.bump();  // ']'
      return r.fail("invalid length " + std::to_string(i) + ", expected " + std::string(spec.array_expected()));
    }
    if (!spec.fields[i].read(r, out)) return false;
  }
  return r.end_array_form();
}

// One record, object or array form; any other value is the invalid-type error.
template <class R, std::size_t N>
bool read_record(Reader& r, const RecordSpec<R, N>& spec, R& out) {
  int c = r.peek();
  if (c != '{' && c != '[') return r.invalid_type(spec.expected);
  if (!r.enter()) return false;
  bool ok = c == '{' ? read_object_form(r, spec, out) : read_array_form(r, spec, out);
  if (ok) r.leave();
  return ok;
}

// A reader function for a spec, for use in fields and lists.
template <const auto& Spec>
bool record(Reader& r, typename std::remove_cvref_t<decltype(Spec)>::record_type& out) {
  return read_record(r, Spec, out);
}

// A Result-returning reader of the Reader (e.g. read_user_response) as a field reader.
template <auto ReadResult>
bool from_result(Reader& r, typename std::invoke_result_t<decltype(ReadResult), Reader&>::value_type& out) {
  auto v = ReadResult(r);
  if (!v) return r.failed() ? false : r.fail(v.error());
  out = std::move(*v);
  return true;
}

// ---- the generic record writer
// Every entry's key and value, in table order, as one object. Entries are
// anything with `key` and `write` (record fields, argument tables).
template <class Fields, class R>
void write_object(JsonWriter& w, const Fields& fields, const R& rec) {
  w.begin_object();
  for (const auto& f : fields) {
    w.key(f.key);
    f.write(w, rec);
  }
  w.end_object();
}

template <class Fields>
constexpr bool writes_every_key(const Fields& fields) {
  for (const auto& f : fields)
    if (!f.written) return false;
  return true;
}

// A record as its spec describes it; the spec must give every key a writer.
template <const auto& Spec>
void write_record(JsonWriter& w, const typename std::remove_cvref_t<decltype(Spec)>::record_type& rec) {
  static_assert(writes_every_key(Spec.fields), "a field of this record has no writer");
  write_object(w, Spec.fields, rec);
}

// A value writer for a spec, for use in fields and lists.
template <const auto& Spec>
constexpr auto written = &write_record<Spec>;

template <class F>
struct writer_target;
template <class T>
struct writer_target<void (*)(JsonWriter&, const T&)> {
  using type = T;
};

// A JSON array of elements written with Elem.
template <auto Elem>
void write_list(JsonWriter& w, std::span<const typename writer_target<decltype(+Elem)>::type> items) {
  w.begin_array();
  for (const auto& item : items) Elem(w, item);
  w.end_array();
}

// Runs a bool reader and gives a Result with the error's text.
template <class T, class ReadFn>
Result<T> read_value(Reader& r, ReadFn&& read) {
  T out{};
  if (!read(r, out)) return fail(r.error_text());
  return out;
}

}  // namespace pelmar::json
