// The program's core: every record it keeps and every decision it makes, driven by events
// (operator commands, bytes received, line errors, hang-ups, the 10 ms and start-up ticks).
// Each event is a plain call that runs to completion on the calling thread. The desktop
// window, kxcli and the tests drive the same object.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "job/ChipCatalogue.h"
#include "job/JobSettings.h"
#include "job/SettingsControls.h"
#include "channels/ChannelRecord.h"
#include "channels/ProductionReports.h"
#include "project/ProjectFile.h"
#include "host/Host.h"
#include "log/MessageLog.h"
#include "image/FixedData.h"

namespace kx {

// The identification match: the reply's name (from offset, up to the first byte outside
// 0x20 … 0x7F) when it begins with expected, or, with the marker rule, when the payload
// begins with "QJ". Empty when the packet is not an identification reply or does not match.
std::optional<std::string> MatchIdent(const std::uint8_t* packet, std::size_t length,
                                      const std::string& expected, std::size_t offset,
                                      bool markerRule);

// The object-file formats, by file name extension.
enum class ObjectFileKind : std::uint8_t { Unknown, Binary, IntelHex, SRecord };
ObjectFileKind ObjectFileKindOf(const std::string& path);

// A hex grid as data: rows of 16 bytes from sourceBase, labelled from labelBase.
struct HexGrid {
    std::uint32_t rows = 0;  // data rows, without the title row
    std::uint32_t sourceBase = 0;
    std::uint32_t labelBase = 0;
    bool visible = false;
};
// Column 0: "0x%0.8x" label; 1 … 16: "%0.2x" bytes; 17: the bytes as text ('.' outside 0x20 …
// 0x7F).
std::string GridCellText(const HexGrid& grid, std::span<const std::uint8_t> source,
                         std::uint32_t row, int column);

// "0x%0.8x" with upper-case digits.
std::string Hex8(std::uint32_t value);

// The separator line written before file summaries and operations: 43 dots.
inline constexpr const char* kSeparatorLine = "...........................................";

inline constexpr std::size_t kTargetImageSize = 0x400000;
inline constexpr std::size_t kEepImageSize = 4096;

inline constexpr const char* kSettingsFileName = "ConfigKxg.ini";
inline constexpr const char* kFirmwareFileName = "VozIRID.FWR";
inline constexpr const char* kLogFolderName = "Log";

// ComboBoxCOM: sorted as text, with a text line that shows one entry or a hint.
struct PortList {
    std::vector<std::string> items;
    std::string text = "请选择通讯口......";
    void Add(const std::string& name);  // keeps the items sorted
    void Clear() { items.clear(); }
};

// The layout that start-up chooses for 4 or 8 channels.
struct MainLayout {
    int logHeight = 356;
};

class Core : public PortEvents {
  public:
    // ports[i] is SPComm<i+1>; the core keeps the pointers, the shell owns the objects.
    Core(Host& host, std::array<SerialPort*, kChannels> ports);
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // ---- start-up and shutdown ----
    // The start-up sequence when the main window is first shown. args are the program's
    // arguments after its own name; startDir is the process's current directory.
    void FormShow(const std::string& startDir, const std::vector<std::string>& args);
    // Timer2: the deferred start-up search.
    void Timer2Timer();
    bool Timer2Enabled() const { return timer2Enabled_; }
    // True from start-up until the deferred search has run.
    bool StartupSearchPending() const { return startupSearchPending_; }
    // The project named on the command line (the window's first argument, or kxcli's
    // option): its path is kept and its load result goes to the log only, without a box.
    bool LoadStartupProject(const std::string& path);
    bool StartedWithProject() const { return startedWithProject_; }
    const std::string& ProjectPath() const { return projectPath_; }
    // The window is closing (close box, "退出", SIGINT/SIGTERM): ports closed, run log written.
    void FormClose();
    // "退出" / "E&xit": closes every open serial port; the shell then closes the window.
    void SpdBtnExitClick();

    // ---- commands ----
    // "自动", F5, and space or Enter anywhere in the window.
    void AutoSpdBtnClick();
    void SpdBtnDownLoadClick();
    void SpdBtnBlankChkClick();
    void SpdBtnEraseClick();
    void SpdBtnProgClick();
    void SpdBtnVerifyClick();
    void ReadChipMemory1Click();
    void ReadChipCheckSum1Click();
    void ReadRV32xxChipID1Click();
    void ReadAddress1Click();
    void StartOfflineProgrm1Click();
    // "查找并连接设备" and the deferred start-up search.
    void BitBtnFindDevClick();
    // Starts the firmware upgrade of the unit on a channel.
    void StartFirmwareUpgrade(int channel);
    // "Do Firmware Ppgrade": an upgrade on every identified channel.
    void DoFirmwarePpgrade1Click();
    // The next firmware block, or the closing request after the last one.
    void ContinueFirmwareUpgrade(int channel);
    void SendFirmwareBlock(int channel, std::uint16_t block);
    void SendFirmwareClosing(int channel);
    // Appends the usable ports to the list and sets its text.
    void ListSerialPorts(PortList& list);

    // ---- serial events ----
    void OnReceiveData(int channel, const std::uint8_t* data, std::size_t n) override;
    void OnReceiveError(int channel) override;
    void OnRequestHangup(int channel) override;

    // ---- channel primitives ----
    void ResetChannels();
    void BeginOperation(int channel, std::uint16_t timeoutTicks, std::uint16_t blockTotal);
    void EndOperation(int channel, bool failed);
    void ReportResult(int channel, std::uint8_t code);
    // Timer1, every 10 ms: time-outs and the creeping gauge of erase and blank check.
    void Timer1Timer();

    // ---- the job ----
    JobSettings Job;
    SettingsControls Controls;
    bool ChipConfirmed = false;
    bool ImageLoaded = false;
    // Reads the settings controls into Job; nothing else changes. False after a field that is
    // not a number (the conversion error is shown); the fields before it keep their new values.
    bool CollectJobSettings();
    void CheckBoxCtrlClick();
    void ChkBoxAutoClick();
    Filler& Random() { return filler_; }

    // The file-offset dialog before a binary load: sets Job.ImageOffset.
    void AskImageOffset();
    // The read-address dialog: sets Job.ReadStart (rounded down to 16) and Job.ReadCount.
    void ReadAddressDialog();

    // ---- the chip ----
    // The dialog's OK: copies the selection into Job and sets ChipConfirmed.
    void ConfirmChip(const ChipSelection& selection);
    // "MCU 型号" button: the chip selection dialog, then ShowConfirmedChip.
    void DevButtonClick();
    // After the dialog closed: the chip name box shows the confirmed chip, the chip-parameter
    // step runs when the name changed or a chip was confirmed now, and the flash and EEP
    // labels are set.
    void ShowConfirmedChip(bool confirmedNow);
    // The change of the chip name box; nameChanged false when the same chip was confirmed
    // again (the image then stays loaded).
    void MCUNameEditChange(bool nameChanged = true);
    void ApplyChipParameters();
    // Chooses and confirms a catalogue chip as the dialog's OK does; false for an unknown name.
    bool SelectChipByName(const std::string& name);
    std::string FlashSizeLabel = "xxxxKB";  // lbFlashSize
    std::string EepSizeLabel = "xxxxx";     // lbEEPSize
    // The option-data area kept with project files.
    std::array<std::uint8_t, 1024> OptionData{};

    // ---- the images ----
    // The main flash image, indexed by chip address (4 MiB), and the EEP image.
    std::vector<std::uint8_t> TargetImage = std::vector<std::uint8_t>(kTargetImageSize, 0);
    std::array<std::uint8_t, kEepImageSize> EepImage{};

    std::uint32_t FileFirst = 0;  // the address range the last load covered
    std::uint32_t FileLast = 0;
    std::uint16_t FileChecksum = 0;
    HexGrid MainGrid;
    HexGrid EepGrid;
    // "&加载数据" / F3 and "加载更多数据": ask for a file, then open or add it.
    void FileOpenBtnClick();
    void SpdBtnLoadMoreClick();
    // Open: the image is cleared and the file loaded; Load more: the file lands on top.
    // False when nothing was loaded (the reason is shown and logged).
    bool OpenObjectFile(const std::string& path);
    bool LoadMoreData(const std::string& path);
    bool LoadFile(const std::string& path, bool refresh);
    void ReportRanges(std::uint32_t first, std::uint32_t last);
    void FillMainGrid(std::uint32_t first, std::uint32_t last);
    void FillEepGrid();
    // "&Save Memory to File" / F2, and saving in a given format.
    void FileSaveBtnClick();
    bool SaveImage(const std::string& path, ObjectFileKind kind);

    // ---- requests ----
    void SendSyncRequest(int channel);
    // Step 0: the settings block; later steps: the flash data block at BlockCounter.
    void SendDownloadStep(int channel);
    void SendProgramBlock(int channel);
    void SendChipCommand(int channel, std::uint8_t subCommand);
    // Main flash (Step 0) or EEP read block at BlockCounter.
    void SendReadBlock(int channel);
    void SendReadAddress(int channel);
    void SendStartRequest(int channel);
    void SendShortRequest(int channel, std::uint8_t opcode, std::uint16_t parameter);
    void SendSettingsRequest(int channel, std::uint16_t parameter);
    void SendFlashDataBlock(int channel, std::uint16_t parameter);

    // ---- the log ----
    void LogLine(const std::string& text) { log_.LogLine(text); }
    void LogChannelLine(int channel, const std::string& text) {
        log_.LogChannelLine(channel, text);
    }
    MessageLog& Log() { return log_; }
    const MessageLog& Log() const { return log_; }
    // "Clear Information" in the log's pop-up menu.
    void ClearInformation1Click();

    // ---- data the views render ----
    ChannelRecord& Channel(int channel) {
        return channels_.at(static_cast<std::size_t>(channel - 1));
    }
    const ChannelRecord& Channel(int channel) const {
        return channels_.at(static_cast<std::size_t>(channel - 1));
    }
    const PortList& Ports() const { return portList_; }
    PortList& Ports() { return portList_; }
    const std::string& InfoPanelCaption() const { return infoPanel_; }
    const MainLayout& Layout() const { return layout_; }
    // StatusBar1's four panels: file checksum, chip checksum, file info, on-line counter.
    const std::array<std::string, 4>& StatusPanels() const { return statusPanels_; }

    // ---- application state ----
    std::string StartDir;
    std::uint8_t ChannelCount = 8;
    bool PortsConfigured = false;
    bool FirmwareLoaded = false;
    std::uint8_t FoundCount = 0;

    // The programmer firmware file; true when it was loaded and found valid.
    bool LoadFirmwareFile(const std::string& path);
    // The unmasked firmware (zeros beyond it) and its block count N.
    std::vector<std::uint8_t> FirmwareBuffer = std::vector<std::uint8_t>(65536, 0);
    std::uint16_t FirmwareBlocks = 0;

    // ---- production totals of the units' off-line reports, and the production logs ----
    ProductionReports& Reports() { return reports_; }
    const ProductionReports& Reports() const { return reports_; }
    // A project file, as named on the command line or chosen in the open dialog.
    bool LoadProject(const std::string& path);

    // ---- project files ----
    ProjectState Project;
    // "Save to Project File" (Ctrl+F2): the checks, the save dialog, then SaveProject.
    void SavetoProjectFile1Click();
    // Collects the settings and writes the job to path (temporary file, then rename).
    bool SaveProject(const std::string& path);
    // "Load From Project File" (Ctrl+F3): the open dialog, then LoadProject.
    void SpdBtnLdPrjClick();

    // ---- serial numbers ----
    void CheckBoxSNClick();  // enables the serial-number fields while the box is ticked
    void ChkBoxSNDPClick();  // SNEdit1 shown in decimal or as 0x%0.8x
    // "设置固定SN初始数据": needs a chip and an image, then Host::RunConfigSNDialog.
    void ButtonCfgSNClick();
    FixedDataChoice FixedData;
    // The dialog's address field for an area: FlashStart or EepStart as "0x%0.8x".
    std::string FixedDataAddressText(FixedDataArea area) const;
    // The dialog's OK: writes data at the address into TargetImage.
    FixedDataResult WriteFixedData(const std::string& addressText, FixedDataArea area,
                                   FixedDataFormat format, const std::string& data);

    // Reads ConfigKxg.ini; false when it exists but cannot be read (the error box is shown).
    bool ReadSettingsFile(const std::string& path);

  private:
    // ---- outcomes (see Outcomes.h); each is handed to the host before its log line ----
    JobContext JobOf(const ChannelRecord& ch) const;
    // A command starts on a channel: one start, then progress, then one end.
    void TellStarted(int channel, Command command);
    // How the channel's running command or firmware upgrade ended; nothing when none runs.
    void TellEnded(int channel, EndResult result, std::optional<std::uint8_t> code,
                   const std::string& message);
    // The gauges changed: progress outcomes for the channels running a command, then the
    // views redraw.
    void GaugesChanged();
    // StartDir/Log, where the run log file goes.
    std::filesystem::path RunLogFolder() const;
    // "Write Log File error!" when the run log file failed at any time during the run. Shown
    // at close, as ever: kxcli judges its exit status by the boxes of the close.
    void ReportRunLogError();
    void ApplyGaugeLayout();
    void ClosePorts();
    struct CommandRules {
        bool separator;
        bool focusToolbar;
        bool needsImage;
        bool collect;
    };
    bool CommandPrologue(const CommandRules& rules);
    // The collection a command (or a project save) runs: FoundCount is raised from 0 to 1
    // first, so that the commands address slot 1 before any search, then CollectJobSettings.
    bool CollectForCommand();
    void StartOnSlots(int slots, void (Core::*start)(int));
    void StartAuto(int c);
    void StartDownload(int c);
    void StartBlankCheck(int c);
    void StartErase(int c);
    void StartProgram(int c);
    void StartVerify(int c);
    std::size_t PayloadLength(const ChannelRecord& ch) const;
    void OnDownloadReply(ChannelRecord& ch, std::uint8_t s);
    void OnBlankCheckReply(ChannelRecord& ch, std::uint8_t s);
    void OnEraseReply(ChannelRecord& ch, std::uint8_t s);
    void OnProgramReply(ChannelRecord& ch, std::uint8_t s);
    // False, with the result reported, unless a verify / CRC-read reply is a match or a
    // mismatch carrying both CRC values.
    bool CrcReplyComplete(ChannelRecord& ch);
    void OnVerifyReply(ChannelRecord& ch, std::uint8_t s);
    void OnCrcReply(ChannelRecord& ch, std::uint8_t s);
    void OnChipIdReply(ChannelRecord& ch, std::uint8_t s);
    void OnReadMemoryReply(ChannelRecord& ch, std::uint8_t s);
    void OnFirmwareUpgradeReply(ChannelRecord& ch, std::uint8_t s);
    void SetInfoPanel(const std::string& caption);
    void WriteRequestHeader(ChannelRecord& ch, std::uint8_t opcode, std::uint16_t parameter,
                            std::uint16_t n);
    // Appends the check to packet bytes 0 … 7 + n, encodes and hands the frame to the port.
    void SendPacket(ChannelRecord& ch, std::uint16_t n);
    // Where chip address FlashStart sits in the image, so where the flash blocks are taken
    // from and the object files are placed: the image is indexed by chip address (FlashStart
    // rounded down to 16, as every placement is), except for a job from a project file whose
    // layout put the flash at index 0.
    std::uint32_t ImageBase() const;
    bool FlashAtImageZero() const;
    void CopyImageBlock(std::uint8_t* out, std::uint64_t from) const;
    bool ConversionError(const std::string& text);
    // Routes one raw frame in ch.FrameBuffer: to the identification handler while the
    // channel is not identified, else to the response path.
    void HandleFrame(ChannelRecord& ch);
    // The identification handler (device search).
    void HandleIdentFrame(ChannelRecord& ch);
    // An unsolicited report (first byte 0xFD) of a unit programming on its own.
    void HandleInfoPacket(ChannelRecord& ch) { reports_.HandleInfoPacket(ch, JobOf(ch)); }
    // The response state machine: the status of a decoded, checked reply.
    void HandleResponse(ChannelRecord& ch, std::uint8_t status);

    Host& host_;
    MessageLog log_;
    std::array<ChannelRecord, kChannels> channels_;
    PortList portList_;
    std::string infoPanel_ = "Device = ??????";
    MainLayout layout_;
    std::array<std::string, 4> statusPanels_{"文件校验和：", "芯片校验和：", "", "联机计数器：0"};
    bool timer2Enabled_ = false;
    bool startupSearchPending_ = false;
    bool startedWithProject_ = false;
    std::string projectPath_;
    std::set<std::string> permissionReported_;
    // The settings file's port list as read, and the channels its DEV lines bind: the
    // off-line start binds the same ports again.
    std::vector<std::string> settingsPorts_;
    std::array<bool, kChannels> boundBySettings_{};
    Filler filler_;
    ChipSelection chipSelection_;
    ProductionReports reports_{host_, log_, StartDir};
};

}  // namespace kx
