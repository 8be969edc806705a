#pragma once
// The printers installed on this computer, in name order.
#include <string>
#include <vector>

#include "api/printer_device.hpp"
#include "core/result.hpp"
#include "platform/platform.hpp"
#include "platform/spooler.hpp"

namespace pelmar {

// Blocking. `names` name the system's spooler in the count line.
Result<std::vector<PrinterDevice>> list_windows_printers(SpoolerApi& spooler, const SystemNames& names);

// Byte order of the lower-cased display names; equal names give false.
bool compare_printer_names(const PrinterDevice& a, const PrinterDevice& b);

}  // namespace pelmar
