#include "app/Core.h"

namespace kx {

Core::Core(Host& host, std::array<SerialPort*, kChannels> ports)
    : host_(host),
      log_([this] { return host_.Now(); },
           [this](const std::string& line) { host_.OnLogLine(line); }) {
    for (int i = 0; i < kChannels; ++i) {
        channels_[static_cast<std::size_t>(i)].number = i + 1;
        channels_[static_cast<std::size_t>(i)].Port = ports[static_cast<std::size_t>(i)];
    }
}

}  // namespace kx
