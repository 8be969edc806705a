// Built only by the record-table tests (json/extra.cmake): the whole table
// compiles, and with SHORT_TABLE a table shorter than the size written beside
// it must not.
#include <optional>
#include <string>

#include "json/record.hpp"

namespace pelmar::json {

struct Point {
  std::string name;
  std::optional<std::string> label;
};

#if SHORT_TABLE
inline constexpr RecordSpec<Point, 2> kPoint{"struct Point", {field<&Point::name, text>("name", required)}};
#else
inline constexpr RecordSpec kPoint{
    "struct Point",
    {field<&Point::name, text>("name", required), field<&Point::label, optional_text>("label", optional)}};
static_assert(kPoint.fields.size() == 2);
static_assert(kPoint.array_expected() == "struct Point with 2 elements");
#endif

bool read_point(Reader& r, Point& out) { return read_record(r, kPoint, out); }

}  // namespace pelmar::json
