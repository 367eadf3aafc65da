/*
 * Takes in the serial events, the timer tick and two operator commands, and passes each to the
 * component that owns the state concerned. Received bytes go to the channel set, which calls back
 * into HandleFrame; that decodes the frame and picks one handler by report mark, identification
 * state and running operation. The receive, hang-up and tick paths end by recounting the units on
 * line, so the status bar follows them without the components having to report changes.
 */
#include "app/Core.h"

#include <algorithm>
#include <cstdio>

#include "channels/ReceivePath.h"
#include "wire/Vocabulary.h"

namespace kx {

// Members are built in the order Core.h declares them, not the order written here. A component
// handed to another one must therefore stay declared before it, as must startup_ and panels_.
Core::Core(Host& host, std::array<SerialPort*, kChannels> ports)
    : host_(host),
      log_([this] { return host_.Now(); },
           [this](const std::string& line, int channel, std::string_view text) {
               host_.OnLogLine(line, channel, text);
           }),
      job_(host_, log_),
      image_(host_, log_, job_, panels_),
      channels_(host_, log_, job_, ports),
      requests_(job_, image_, channels_),
      firmware_(host_, log_, channels_, requests_, job_.Random()),
      search_(host_, log_, channels_, requests_, firmware_),
      operations_(host_, log_, job_, image_, channels_, requests_, search_),
      reports_(host_, log_, channels_, startup_.startDir),
      projects_(host_, log_, job_, image_, operations_) {
    job_.OnChipChanged([this] { image_.ChipChanged(); });
}

void Core::OnReceiveData(int channel, const std::uint8_t* data, std::size_t n) {
    if (channel < 1 || channel > kChannels) return;
    channels_.Receive(channel, data, n, [this](int c) { return HandleFrame(c); });
    RefreshOnlineCounter();
}

void Core::OnRequestHangup(int channel) {
    search_.OnRequestHangup(channel);
    RefreshOnlineCounter();
}

void Core::RefreshOnlineCounter() {
    int online = 0;
    // Bounded by both the channels in use and the array size; channel numbers start at 1.
    for (int c = 1; c <= std::min<int>(channels_.Count(), kChannels); ++c) {
        const ChannelRecord& ch = Channel(c);
        const bool open = ch.Port() != nullptr && ch.Port()->IsOpen();
        // Adds 1 or 0: an open port whose unit is identified but lost counts 0, one running
        // off-line without identification counts 1.
        online += open && !ch.UnitLost() && (ch.Identified() || ch.OfflineRunning());
    }
    // Runs for every received chunk: nothing is allocated unless the count changed.
    char text[48];
    // In UTF-8 the label takes 18 bytes, so even an 11-character int and the terminating zero fit
    // in 48.
    std::snprintf(text, sizeof text, "联机计数器：%d", online);
    if (panels_[3] == text) return;
    panels_[3] = text;
    host_.Changed(View::StatusBar);
}

void Core::OnReceiveError(int channel) {
    if (channel < 1 || channel > kChannels) return;
    // The reply in flight is lost with the receive state: the operation ends failed.
    channels_.ReceiveError(channel);
}

bool Core::HandleFrame(int channel) {
    const ChannelRecord& ch = Channel(channel);
    const std::uint8_t r = channels_.DecodeReceived(channel);
    if (r != ResultCode::Ok) {
        // A garbled reply ends the operation running; before identification it is ignored.
        if (ch.Identified()) channels_.ReportResult(ch.Number(), r);
        return false;
    }
    if (ch.Buffers().PacketBuffer[wire::kOpcodeAt] == wire::kReportMark) {
        // An unsolicited report of a unit programming on its own.
        return reports_.HandleInfoPacket(ch, channels_.JobOf(ch));
    }
    // Tested after the report mark, so a unit that was never identified can still deliver its own
    // reports.
    if (!ch.Identified()) {
        // The identification reply carries no check the program verifies.
        search_.HandleIdentReply(ch);
        return true;
    }
    // A failed check does not stop the frame here: the handler still gets it with its status, and
    // only the return value tells the receive path that it was not valid.
    const bool checked = PacketCheckPasses(ch.Buffers(), ch.Buffers().PacketLength);
    const std::uint8_t status = CheckResponse(ch.Buffers(), ch.Buffers().PacketLength);
    if (ch.Operation() == OperationCode::FirmwareUpgrade) {
        firmware_.OnReply(ch, status);
    } else {
        operations_.HandleResponse(ch, status);
    }
    return checked;
}

void Core::Timer1Timer() {
    log_.Tick();
    channels_.Tick();
    search_.Tick();
    // Recounted last, to include what the ticks above changed without any bytes arriving.
    RefreshOnlineCounter();
}

void Core::ButtonCfgSNClick() {
    // Both are required: a confirmed chip with no image loaded still ends in the warning.
    if (!job_.ChipConfirmed() || !image_.Loaded()) {
        host_.WarningBox("请先选择芯片并加载数据文件！");
        return;
    }
    host_.RunConfigSNDialog();
}

void Core::ClearInformation1Click() {
    log_.Clear();
    host_.Changed(View::Log);
}

}  // namespace kx
