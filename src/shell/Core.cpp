/*
 * Binds the core to its host and gives each channel its number and serial port. The log takes its
 * clock and its line output from the host through two callbacks, so the host must outlive the
 * core.
 */
#include "shell/Core.h"

namespace kx {

// Both callbacks capture this, which ties the log to the core object at its present address.
Core::Core(Host& host, std::array<SerialPort*, kChannels> ports)
    : host_(host),
      log_([this] { return host_.Now(); }, [this](const std::string& line) { host_.OnLogLine(line); }) {
    for (int i = 0; i < kChannels; ++i) {
        // Channel numbers start at 1 and array indexes at 0, so channel 1 uses port 0.
        channels_[static_cast<std::size_t>(i)].number = i + 1;
        channels_[static_cast<std::size_t>(i)].Port = ports[static_cast<std::size_t>(i)];
    }
}

// Names keep the order in which they are added; duplicates are kept too.
void PortList::Add(const std::string& name) { items.push_back(name); }

void Core::FormShow(const std::string&, const std::vector<std::string>&) {}
void Core::Timer2Timer() {}
void Core::FormClose() {}
void Core::SpdBtnExitClick() {}
void Core::AutoSpdBtnClick() {}
void Core::BitBtnFindDevClick() {}
void Core::ListSerialPorts(PortList&) {}
void Core::OnReceiveData(int, const std::uint8_t*, std::size_t) {}
void Core::OnReceiveError(int) {}
void Core::OnRequestHangup(int) {}
void Core::ResetChannels() {}
void Core::BeginOperation(int, std::uint16_t, std::uint16_t) {}
void Core::EndOperation(int, bool) {}
void Core::ReportResult(int, std::uint8_t) {}
void Core::Timer1Timer() {}
void Core::ClearInformation1Click() {}
bool Core::ReadSettingsFile(const std::string&) { return true; }
void Core::ApplyGaugeLayout() {}
void Core::HandleFrame(ChannelRecord&) {}
void Core::HandleIdentFrame(ChannelRecord&) {}
void Core::HandleInfoPacket(ChannelRecord&) {}
void Core::HandleResponse(ChannelRecord&, std::uint8_t) {}

}  // namespace kx
