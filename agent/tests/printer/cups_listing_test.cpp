// The two listing calls on CUPS (size, then fill) share one answer of the
// server, and only they do: a queue added after the size call is missing from
// its fill, and present in every other call. Against the private CUPS server
// of scripts/with-services.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/console.hpp"
#include "core/unicode.hpp"
#include "platform/linux/linux_parts.hpp"
#include "platform/platform.hpp"
#include "printer/listing.hpp"
#include "support/cups_queues.hpp"
#include "test_services.hpp"

namespace pelmar {
namespace {

struct Enumerated {
  bool ok = false;
  std::uint32_t needed = 0;
  std::vector<std::string> names;
};

// One enum_printers call with a buffer of `size` bytes.
Enumerated enumerate(SpoolerApi& spooler, std::size_t size) {
  std::unique_ptr<std::byte[]> buffer(new std::byte[size]());
  Enumerated e;
  std::uint32_t returned = 0;
  e.ok = spooler.enum_printers(kEnumLocalAndConnections, std::span(buffer.get(), size), e.needed, returned);
  const auto* entries = reinterpret_cast<const PrinterInfo4*>(buffer.get());
  for (std::uint32_t i = 0; e.ok && i < returned; ++i)
    e.names.push_back(utf16_to_utf8_lossy(std::u16string_view(entries[i].printer_name)));
  return e;
}

Enumerated size_call(SpoolerApi& spooler) { return enumerate(spooler, 0); }

// Room for the queues that other tests may add meanwhile.
constexpr std::size_t kSpare = 64 * 1024;

class CupsListingTest : public testing::Test {
 protected:
  void SetUp() override { PELMAR_NEEDS(print_server); }
  ConsoleCapture console;
  std::unique_ptr<SpoolerApi> spooler = new_cups_spooler(kCupsTimeLimits);
};

TEST_F(CupsListingTest, FillUsesItsSizeCallsAnswerAndNoOtherCallDoes) {
  struct Case {
    const char* what;
    // The fill that follows the size call (whose answer says `needed` bytes).
    std::function<Enumerated(SpoolerApi&, std::uint32_t needed)> fill;
    bool sees_the_new_queue;
  };
  const std::vector<Case> cases = {
      {"the fill right after its size call", [](SpoolerApi& s, std::uint32_t needed) { return enumerate(s, needed); },
       false},
      {"a second fill, without a size call of its own",
       [](SpoolerApi& s, std::uint32_t needed) {
         EXPECT_TRUE(enumerate(s, needed).ok);
         return enumerate(s, needed + kSpare);
       },
       true},
      {"the fill of a new size call",
       [](SpoolerApi& s, std::uint32_t) {
         const Enumerated again = size_call(s);
         EXPECT_FALSE(again.ok);
         return enumerate(s, again.needed);
       },
       true},
      {"a fill on another thread",
       [](SpoolerApi& s, std::uint32_t needed) {
         return std::async(std::launch::async, [&] { return enumerate(s, needed + kSpare); }).get();
       },
       true},
      {"a fill of another spooler",
       [](SpoolerApi&, std::uint32_t needed) { return enumerate(*new_cups_spooler(kCupsTimeLimits), needed + kSpare); },
       true},
      {"a fill long after its size call",
       [](SpoolerApi& s, std::uint32_t needed) {
         std::this_thread::sleep_for(std::chrono::milliseconds(400));
         return enumerate(s, needed + kSpare);
       },
       true},
      {"a fill too small for the size call's answer",
       [](SpoolerApi& s, std::uint32_t needed) {
         EXPECT_FALSE(enumerate(s, needed / 2).ok);
         return enumerate(s, needed + kSpare);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Other tests wait to add or remove queues: the needed sizes stay true.
    QueueListHeldStill still;
    const Enumerated sized = size_call(*spooler);
    ASSERT_FALSE(sized.ok);
    ASSERT_GT(sized.needed, 0u);
    TestQueue added("Added");
    ASSERT_TRUE(added.ok());
    const Enumerated filled = c.fill(*spooler, sized.needed);
    ASSERT_TRUE(filled.ok);
    EXPECT_THAT(filled.names, testing::Contains("ReceiptRaw"));
    EXPECT_EQ(std::ranges::count(filled.names, added.name()), c.sees_the_new_queue ? 1 : 0);
  }
}

TEST_F(CupsListingTest, QueueAddedBetweenTwoListingsIsInTheSecond) {
  const auto listed_names = [&] {
    QueueListHeldStill still;
    std::vector<std::string> names;
    const auto printers = list_windows_printers(*spooler, kLinuxNames);
    EXPECT_TRUE(printers) << printers.error();
    if (printers)
      for (const auto& p : *printers) names.push_back(*p.system_name);
    return names;
  };
  const auto before = listed_names();
  TestQueue added("Between");
  ASSERT_TRUE(added.ok());
  EXPECT_THAT(before, testing::Not(testing::Contains(added.name())));
  EXPECT_THAT(listed_names(), testing::Contains(added.name()));
  {
    TestQueue later("Later");
    ASSERT_TRUE(later.ok());
    EXPECT_THAT(listed_names(), testing::Contains(later.name()));
  }
}

}  // namespace
}  // namespace pelmar
