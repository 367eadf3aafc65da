// The settings file ConfigKxg.ini through ParseSettingsFile. Whatever it holds: a channel
// count the window can lay out (0 ... 8), ports bound only to channels 1 ... 8, a port list
// that is sorted and holds every bound port, and ignored lines that are DEV lines naming no
// channel 1 ... 8, each a line of the file.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "channels/SettingsFile.h"

namespace {

bool StartsWithDev(std::string_view line) {
    return line.size() >= 3 && std::toupper(static_cast<unsigned char>(line[0])) == 'D' &&
           std::toupper(static_cast<unsigned char>(line[1])) == 'E' &&
           std::toupper(static_cast<unsigned char>(line[2])) == 'V';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const kx::SettingsFileContents s = kx::ParseSettingsFile(text);
    if (s.channelCount) KX_FUZZ_CHECK(*s.channelCount >= 0 && *s.channelCount <= kx::kChannels);
    KX_FUZZ_CHECK(std::is_sorted(s.portList.begin(), s.portList.end()));
    std::size_t bound = 0;
    for (const auto& port : s.ports) {
        if (!port) continue;
        ++bound;
        KX_FUZZ_CHECK(std::binary_search(s.portList.begin(), s.portList.end(), *port));
        KX_FUZZ_CHECK(port->find('\n') == std::string::npos);
    }
    // Every DEV line binding a channel adds one name; a channel bound again keeps the last.
    KX_FUZZ_CHECK(bound <= s.portList.size());
    KX_FUZZ_CHECK(s.PortsConfigured() == (bound != 0));
    for (const std::string& line : s.ignoredLines) {
        KX_FUZZ_CHECK(StartsWithDev(line) &&
                      !(line.size() > 3 && line[3] >= '1' && line[3] <= '8'));
        KX_FUZZ_CHECK(line.find('\n') == std::string::npos);
        KX_FUZZ_CHECK(text.find(line) != std::string_view::npos);
    }
    return 0;
}
