#include "app/Core.h"

#include <algorithm>
#include <cstdio>

#include "channels/ReceivePath.h"
#include "wire/Vocabulary.h"

namespace kx {

Core::Core(Host& host, std::array<SerialPort*, kChannels> ports)
    : host_(host),
      log_([this] { return host_.Now(); },
           [this](const std::string& line, int channel, std::string_view text) {
               host_.OnLogLine(line, channel, text);
           }),
      job_(host_, log_),
      image_(host_, log_, job_, panels_),
      channels_(host_, log_, job_, ports),
      requests_(job_, image_),
      firmware_(host_, log_, channels_, requests_, job_.Random()),
      search_(host_, log_, channels_, requests_, firmware_),
      operations_(host_, log_, job_, image_, channels_, requests_, search_),
      reports_(host_, log_, startup_.startDir),
      projects_(host_, log_, job_, image_, operations_) {
    job_.OnChipChanged([this] { image_.ChipChanged(); });
}

void Core::OnReceiveData(int channel, const std::uint8_t* data, std::size_t n) {
    if (channel < 1 || channel > kChannels) return;
    ChannelRecord& ch = Channel(channel);
    ch.TimeoutTicks = wire::ticks::kAfterReceivedChunkTicks;
    bool valid = false;
    ReceiveChunk(ch, data, n,
                 [this, &valid](ChannelRecord& c) { valid = HandleFrame(c) || valid; });
    channels_.NoteReceived(channel, n, valid);
    RefreshOnlineCounter();
}

void Core::OnRequestHangup(int channel) {
    search_.OnRequestHangup(channel);
    RefreshOnlineCounter();
}

void Core::RefreshOnlineCounter() {
    int online = 0;
    for (int c = 1; c <= std::min<int>(channels_.Count(), kChannels); ++c) {
        const ChannelRecord& ch = Channel(c);
        const bool open = ch.Port != nullptr && ch.Port->IsOpen();
        online += open && !ch.UnitLost && (ch.Identified || ch.OfflineRunning);
    }
    // Runs for every received chunk: nothing is allocated unless the count changed.
    char text[48];
    std::snprintf(text, sizeof text, "联机计数器：%d", online);
    if (panels_[3] == text) return;
    panels_[3] = text;
    host_.Changed(View::StatusBar);
}

void Core::OnReceiveError(int channel) {
    if (channel < 1 || channel > kChannels) return;
    ChannelRecord& ch = Channel(channel);
    ch.RxCount = 0;
    // The reply in flight is lost with the receive state: the operation ends failed.
    if (ch.Busy) channels_.TellEnded(channel, EndResult::Failed, std::nullopt, {});
    ch.Busy = false;
}

bool Core::HandleFrame(ChannelRecord& ch) {
    const std::uint8_t r = DecodeFrame(ch, ch.FrameBuffer.data(), ch.FrameLength);
    if (r != ResultCode::Ok) {
        // A garbled reply ends the operation running; before identification it is ignored.
        if (ch.Identified) channels_.ReportResult(ch.number, r);
        return false;
    }
    if (ch.PacketBuffer[wire::kOpcodeAt] == wire::kReportMark) {
        // An unsolicited report of a unit programming on its own.
        return reports_.HandleInfoPacket(ch, channels_.JobOf(ch));
    }
    if (!ch.Identified) {
        // The identification reply carries no check the program verifies.
        search_.HandleIdentReply(ch);
        return true;
    }
    const bool checked = PacketCheckPasses(ch, ch.PacketLength);
    const std::uint8_t status = CheckResponse(ch, ch.PacketLength);
    if (ch.Operation == OperationCode::FirmwareUpgrade) {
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
    RefreshOnlineCounter();
}

void Core::ButtonCfgSNClick() {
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
