// String escapes and the two layouts of the writer.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/writer.hpp"

namespace pelmar::json {
namespace {

std::string escaped(std::string_view s) {
  std::string out;
  append_string(out, s);
  return out;
}

TEST(JsonWriter, EscapesOnlyWhatMustBe) {
  EXPECT_EQ(escaped("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(escaped("\b\f\n\r\t"), R"("\b\f\n\r\t")");
  EXPECT_EQ(escaped(std::string("\x00\x01\x1f", 3)), R"("\u0000\u0001\u001f")");
  EXPECT_EQ(escaped("/\x7F é 😀"), "\"/\x7F é 😀\"");
  EXPECT_EQ(escaped(""), "\"\"");
}

// A system text in the locale's bytes must not make a document that no
// reader takes: what is not UTF-8 is written as U+FFFD, the rest as it is.
TEST(JsonWriter, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  EXPECT_EQ(escaped("Configura\xC3\xA7\xC3\xA3o: Permiss\xE3o\n"), "\"Configuração: Permiss\uFFFDo\\n\"");
  EXPECT_EQ(escaped("\xED\xA0\x80\"\xC3"), "\"\uFFFD\uFFFD\uFFFD\\\"\uFFFD\"");
  std::string out;
  JsonWriter w(out, JsonWriter::indented);
  w.begin_object();
  w.member("message", std::string("\xFF"));
  w.end_object();
  EXPECT_EQ(out, "{\n  \"message\": \"\uFFFD\"\n}");
}

TEST(JsonWriter, CompactLayout) {
  std::string out = "x";
  JsonWriter w(out);
  w.begin_object();
  w.member("a", std::string("s"));
  w.member("n", std::optional<std::string>());
  w.member("u", std::optional<std::uint16_t>(80));
  w.member("i", -5);
  w.member("b", true);
  w.key("l");
  w.begin_array();
  w.begin_object();
  w.end_object();
  w.value(std::uint8_t{7});
  w.end_array();
  w.key("e");
  w.begin_array();
  w.end_array();
  w.end_object();
  EXPECT_EQ(out, R"(x{"a":"s","n":null,"u":80,"i":-5,"b":true,"l":[{},7],"e":[]})");
}

TEST(JsonWriter, IndentedLayoutWithNestedObject) {
  std::string out;
  JsonWriter w(out, JsonWriter::indented);
  w.begin_object();
  w.member("token", std::string("t\n"));
  w.key("user");
  w.begin_object();
  w.member("id", std::string("u"));
  w.member("name", std::string("N"));
  w.end_object();
  w.member("store", std::optional<std::string>());
  w.end_object();
  EXPECT_EQ(out, "{\n  \"token\": \"t\\n\",\n  \"user\": {\n    \"id\": \"u\",\n    \"name\": \"N\"\n  },\n"
                 "  \"store\": null\n}");
}

}  // namespace
}  // namespace pelmar::json
