// The two shapes that the local files use: every key defaulted (the array form
// may stop anywhere), and required/optional keys with a nested record read by
// a Result-returning reader, where only the last value may be left off.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "result_text.hpp"

namespace pelmar::json {
namespace {

// Every field is defaulted, so any key may be missing; name and width take null, vendor does not.
struct Printerish {
  std::optional<std::string> name;
  std::optional<std::uint16_t> width;
  std::uint16_t vendor = 0;
  bool operator==(const Printerish&) const = default;
};
// In the array form the defaulted fields let the list stop after any element, the missing ones
// keeping their defaults.
inline constexpr RecordSpec kPrinterish{
    "struct Printerish",
    {field<&Printerish::name, optional_text>("name", defaulted),
     field<&Printerish::width, nullable<uint<std::uint16_t>>>("width", defaulted),
     field<&Printerish::vendor, uint<std::uint16_t>>("vendor", defaulted)}};

struct Person {
  std::string id;
  std::string email;
  bool operator==(const Person&) const = default;
};
inline constexpr RecordSpec kPerson{
    "struct Person",
    {field<&Person::id, text>("id", required), field<&Person::email, text>("email", required)}};
// Adapts reading a Person record to a reader that returns a Result, so the nested user field can
// go through from_result.
Result<Person> read_person(Reader& r) { return read_value<Person>(r, record<kPerson>); }

struct Sessionish {
  std::string token;
  std::optional<std::string> agent;
  Person user;
  std::optional<std::string> store_name;
  bool operator==(const Sessionish&) const = default;
};
// token and user are required and agent is optional: it may be left out of the object form but
// must have its place in the array form, so only the defaulted store_name, the last field, may be
// dropped from an array.
inline constexpr RecordSpec kSessionish{
    "struct Sessionish",
    {field<&Sessionish::token, text>("token", required),
     field<&Sessionish::agent, optional_text>("agent", optional),
     field<&Sessionish::user, from_result<read_person>>("user", required),
     field<&Sessionish::store_name, optional_text>("store_name", defaulted)}};

Result<Printerish> printer(std::string_view s) { return parse_document<Printerish>(s, record<kPrinterish>); }
Result<Sessionish> session(std::string_view s) { return parse_document<Sessionish>(s, record<kSessionish>); }
using test::err;

TEST(JsonRecordShapes, AllDefaultedRecord) {
  // An empty object and an empty array both give the defaults.
  EXPECT_EQ(printer("{}").value(), Printerish{});
  EXPECT_EQ(printer("[]").value(), Printerish{});
  EXPECT_EQ(printer(R"(["a"])").value(), (Printerish{"a", std::nullopt, 0}));
  // null leaves name empty, and 65535 is the largest u16 that vendor accepts.
  EXPECT_EQ(printer(R"([null, 80, 65535])").value(), (Printerish{std::nullopt, 80, 65535}));
  EXPECT_EQ(printer(R"({"vendor":7,"width":null,"x":[]})").value(), (Printerish{std::nullopt, std::nullopt, 7}));
  // vendor does not take null, and each u16 refuses values outside 0 to 65535, floating values and
  // strings; a fourth array element is trailing, reported at the 1 in column 14.
  const std::vector<std::pair<std::string, std::string>> failures = {
      {"null", "invalid type: null, expected struct Printerish at line 1 column 4"},
      {R"({"vendor":null})", "invalid type: null, expected u16 at line 1 column 14"},
      {R"({"vendor":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 15"},
      {R"({"vendor":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 12"},
      {R"({"width":80.5})", "invalid type: floating point `80.5`, expected u16 at line 1 column 13"},
      {R"({"width":"80"})", "invalid type: string \"80\", expected u16 at line 1 column 13"},
      {R"([null,null,0,1])", "trailing characters at line 1 column 14"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
  };
  for (const auto& [doc, error] : failures) EXPECT_EQ(err(printer(doc)), error) << doc;
}

TEST(JsonRecordShapes, RequiredOptionalAndNestedRecord) {
  Sessionish full{"t", "a", {"u", "e"}, "s"};
  EXPECT_EQ(session(R"({"token":"t","agent":"a","user":{"id":"u","email":"e"},"store_name":"s"})").value(), full);
  // The nested user is in array form too, inside the array form of the outer record.
  EXPECT_EQ(session(R"(["t","a",["u","e"],"s"])").value(), full);
  // Three elements are enough because only store_name, the last one, is left off.
  EXPECT_EQ(session(R"(["t",null,["u","e"]])").value(), (Sessionish{"t", std::nullopt, {"u", "e"}, std::nullopt}));
  // In the object form agent may be missing, and the order of the keys does not matter.
  EXPECT_EQ(session(R"({"user":{"id":"u","email":"e"},"token":"t"})").value(),
            (Sessionish{"t", std::nullopt, {"u", "e"}, std::nullopt}));
  // One element, reported at the closing bracket in column 5, leaves a required field without a
  // value; the error names all 4 elements.
  const std::vector<std::pair<std::string, std::string>> failures = {
      {R"(["t"])", "invalid length 1, expected struct Sessionish with 4 elements at line 1 column 5"},
      {R"(["t",null])", "invalid length 2, expected struct Sessionish with 4 elements at line 1 column 10"},
      {R"({"agent":"a"})", "missing field `token` at line 1 column 13"},
      // The nested record's own error, at its own place, comes first.
      {R"({"user":{"id":"u"}})", "missing field `email` at line 1 column 18"},
      {R"({"agent":5,"token":"t"})", "invalid type: integer `5`, expected a string at line 1 column 10"},
      {R"(["t",null,["u","e"],null,1])", "trailing characters at line 1 column 26"},
  };
  // The document goes out with a failure so that the failing case can be told apart.
  for (const auto& [doc, error] : failures) EXPECT_EQ(err(session(doc)), error) << doc;
}

}  // namespace
}  // namespace pelmar::json
