// Console lines carry texts from the service and the printers: whatever does
// not print on its own is shown escaped, so no line can drive the terminal.
#include "core/console.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace pelmar {
namespace {

TEST(Console, CharactersThatDoNotPrintAreShownEscaped) {
  struct Case {
    std::string message;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"Pedido #1\x1b[2J", "Pedido #1\\u{1b}[2J"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {std::string("x\0y", 3), "x\\0y"},
      {"bell\x07 del\x7f", "bell\\u{7} del\\u{7f}"},
      {"c1 \xc2\x9b" "31m", "c1 \\u{9b}31m"},                      // CSI as one C1 control
      {"rtl \xe2\x80\xae" "gpj.exe", "rtl \\u{202e}gpj.exe"},      // a format character
      {"line\xe2\x80\xa8sep", "line\\u{2028}sep"},
      {"Açaí \"x\" \\ 100%", "Açaí \"x\" \\ 100%"},                  // printable text as it is
      {"bad \xff byte", "bad \uFFFD byte"},                           // not UTF-8
      {"Configura\xc3\xa7\xc3\xa3o: Permiss\xe3o\n", "Configuração: Permiss\uFFFDo\\n"},  // one bad byte among good ones
  };
  for (const auto& c : cases) {
    ConsoleCapture console;
    console_out(c.message);
    console_err(c.message);
    EXPECT_EQ(console.lines(), (std::vector<ConsoleLine>{{Stream::out, "[Pelmar] " + c.shown},
                                                         {Stream::err, "[Pelmar] " + c.shown}}))
        << c.shown;
  }
}

// A test's capture and a helper's capture inside it: each holds the lines of
// its own lifetime, whichever ends first, and clearing one leaves the other.
TEST(Console, NestedCapturesEachHoldTheLinesOfTheirOwnLifetime) {
  ConsoleCapture outer;
  console_out("before");
  {
    ConsoleCapture inner;
    console_err("during");
    EXPECT_EQ(inner.lines(), (std::vector<ConsoleLine>{{Stream::err, "[Pelmar] during"}}));
  }
  console_out("after");
  EXPECT_EQ(outer.lines(), (std::vector<ConsoleLine>{{Stream::out, "[Pelmar] before"},
                                                     {Stream::err, "[Pelmar] during"},
                                                     {Stream::out, "[Pelmar] after"}}));

  auto first = std::make_unique<ConsoleCapture>();
  auto second = std::make_unique<ConsoleCapture>();
  console_out("both");
  first->clear();
  first.reset();  // ends before the capture made after it
  console_out("second only");
  EXPECT_EQ(second->texts(), (std::vector<std::string>{"[Pelmar] both", "[Pelmar] second only"}));
  second.reset();
  EXPECT_EQ(outer.texts().back(), "[Pelmar] second only");
  EXPECT_EQ(outer.texts().size(), 5u);
}

}  // namespace
}  // namespace pelmar
