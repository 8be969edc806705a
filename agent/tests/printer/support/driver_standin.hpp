#pragma once
// Records the prints that reach driver printing.
#include <string>
#include <vector>

#include "api/printer_device.hpp"
#include "core/result.hpp"
#include "printer/windows_driver.hpp"

namespace pelmar {

struct DriverStandin {
  struct Call {
    PrinterDevice printer;
    std::string bytes;
    std::string text;
  };
  std::vector<Call> calls;
  Status result;
};

DriverStandin& driver_standin();

}  // namespace pelmar
