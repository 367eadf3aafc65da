// The serial ports usable for programmer units on this operating system.
#pragma once

#include <string>
#include <vector>

namespace kx {

// USB serial adapters (ttyUSB*, ttyACM*) that can be opened exclusively, plus every device
// path in KORVEX_EXTRA_PORTS (colon-separated). Unsorted; the core sorts the port list.
std::vector<std::string> UsableSerialPorts();

}  // namespace kx
