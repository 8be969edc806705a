// The page's printer argument and the printer list written for it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/printer_device.hpp"
#include "json/args.hpp"
#include "result_text.hpp"

namespace pelmar {
namespace {

using nlohmann::json;

using test::err;

// In both forms every field may be left out: an empty object or array gives a default
// PrinterDevice, and three values fill only the first three fields.
TEST(RecordsPrinter, ReadsBothForms) {
  EXPECT_EQ(read_printer_device(json::parse("{}")).value(), PrinterDevice{});
  EXPECT_EQ(read_printer_device(json::parse("[]")).value(), PrinterDevice{});
  EXPECT_EQ(read_printer_device(json::parse(R"(["a","b","c"])")).value(),
            (PrinterDevice{"a", "b", "c", 0, 0, {}, 0, 0, {}, {}, {}}));
  // The eleven positional values follow the field order of this initializer.
  PrinterDevice full{"EPSON", "TM", "Epson", 1208, 514, "SN", 1, 2, "usb", "escpos", 80};
  EXPECT_EQ(read_printer_device(json::parse(R"(["EPSON","TM","Epson",1208,514,"SN",1,2,"usb","escpos",80])")).value(),
            full);
  // A null paper_width_mm or system_name reads as the default. Keys match case-sensitively, so
  // System_Name with a wrong-type value is skipped without error.
  EXPECT_EQ(read_printer_device(json::parse(R"({"paper_width_mm":null,"System_Name":5,"system_name":null})")).value(),
            PrinterDevice{});
  EXPECT_EQ(read_printer_device(json::parse(R"({"paper_width_mm":100})")).value().paper_width_mm, 100);
  // Written back, the record reads the same.
  PrinterDevice partial{"Térmica \"1\"", std::nullopt, std::nullopt, 0, 0, {}, 0, 0, "windows_spooler", {}, {}};
  std::vector<PrinterDevice> list{full, partial};
  auto text = write_printer_list(list);
  auto parsed = json::parse(text);
  EXPECT_EQ(read_printer_device(parsed[0]).value(), full);
  EXPECT_EQ(read_printer_device(parsed[1]).value(), partial);
  EXPECT_EQ(write_printer_list({}), "[]");
  // The writer emits every key in a fixed order, unset optionals as null and zeros as numbers.
  // Newline and tab are escaped; '/' and é are written as they are.
  EXPECT_EQ(write_printer_list(std::vector<PrinterDevice>{{"a\n\tb/é", {}, {}, 0, 0, {}, 0, 0, {}, {}, {}}}),
            R"([{"system_name":"a\n\tb/é","product":null,"manufacturer":null,"vendor_id":0,"product_id":0,)"
            R"("serial_number":null,"interface_number":0,"endpoint_out":0,"connection_type":null,"print_mode":null,)"
            R"("paper_width_mm":null}])");
}

// Unlike paper_width_mm, vendor_id refuses null. Integers are checked against their width, u16 up
// to 65535 and u8 up to 255, and a fractional width is refused. A 12-value array has one value
// more than the record has fields.
TEST(RecordsPrinter, Failures) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"vendor_id":null})", "invalid type: null, expected u16"},
      {R"({"vendor_id":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"vendor_id":65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"interface_number":256})", "invalid value: integer `256`, expected u8"},
      {R"({"paper_width_mm":80.5})", "invalid type: floating point `80.5`, expected u16"},
      {R"({"system_name":5})", "invalid type: integer `5`, expected a string"},
      // Members are visited in key order: endpoint_out before vendor_id.
      {R"({"vendor_id":"x","endpoint_out":"y"})", "invalid type: string \"y\", expected u8"},
      {R"(["a","b","c",0,0,null,0,0,null,null,null,null])", "invalid length 12, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct PrinterDevice"},
      {R"("p")", "invalid type: string \"p\", expected struct PrinterDevice"},
  };
  for (const auto& [doc, e] : cases) EXPECT_EQ(err(read_printer_device(json::parse(doc))), e) << doc;
}

TEST(RecordsPrinter, NumbersBuiltInCodeReadLikeParsedOnes) {
  // A value built in code holds 80 as a signed integer; the parser holds it unsigned.
  EXPECT_EQ(read_printer_device(json{{"paper_width_mm", 80}}).value().paper_width_mm, 80);
  // Values built in code give the same messages as parsed ones, both for negatives and for values
  // past the u16 range.
  EXPECT_EQ(err(read_printer_device(json{{"vendor_id", -1}})), "invalid value: integer `-1`, expected u16");
  EXPECT_EQ(err(read_printer_device(json{{"vendor_id", 70000}})), "invalid value: integer `70000`, expected u16");
}

// Argument errors name the key and the command, then the reason; a missing key's reason repeats
// the command and key.
TEST(RecordsPrinter, ArgumentTexts) {
  EXPECT_EQ(read_printer_argument("test_printer", json::parse(R"({"printer":{"system_name":"P"}})")).value().system_name,
            "P");
  EXPECT_EQ(err(read_printer_argument("test_printer", json::parse("{}"))),
            "invalid args `printer` for command `test_printer`: command test_printer missing required key printer");
  EXPECT_EQ(err(read_printer_argument("set_default_printer", json::parse(R"({"printer":true})"))),
            "invalid args `printer` for command `set_default_printer`: invalid type: boolean `true`, expected struct "
            "PrinterDevice");
  auto args = json::parse(R"({"email":"a@b","password":5,"device":null})");
  EXPECT_EQ(pelmar::json::required_text_arg("login", args, "email").value(), "a@b");
  EXPECT_EQ(pelmar::json::required_text_arg("login", args, "password").error(),
            "invalid args `password` for command `login`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(pelmar::json::required_text_arg("login", args, "x").error(),
            "invalid args `x` for command `login`: command login missing required key x");
  // The optional reader treats null and absence alike but still refuses a value of the wrong type.
  EXPECT_EQ(pelmar::json::optional_text_arg("login", args, "device").value(), std::nullopt);
  EXPECT_EQ(pelmar::json::optional_text_arg("login", args, "absent").value(), std::nullopt);
  EXPECT_EQ(pelmar::json::optional_text_arg("login", args, "password").error(),
            "invalid args `password` for command `login`: invalid type: integer `5`, expected a string");
}

}  // namespace
}  // namespace pelmar
