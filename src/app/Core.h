// The program's core as the shells see it: the one place where events enter (operator
// commands, bytes received, line errors, hang-ups, the 10 ms and start-up ticks). Each event is
// a plain call that runs to completion on the calling thread and is handed to the component
// that owns what it changes; the desktop window, kxcli and the tests drive the same object.
//
//   job       JobState          chip, settings controls, JobSettings
//   image     ImageStore        target and EEP images, object files, grids, fixed data
//   channels  ChannelSet        channel records, time-outs, gauges, outcomes
//             Requests          the request builders
//             FirmwareUpgrade   the programmer firmware file and its upgrade
//             DeviceSearch      port list, search and identification, off-line start
//             Operations        the operators' commands and the response state machine
//             ProductionReports the units' own reports while they program on their own
//   project   ProjectFiles      project files
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "channels/ChannelSet.h"
#include "channels/DeviceSearch.h"
#include "channels/FirmwareUpgrade.h"
#include "channels/Operations.h"
#include "channels/ProductionReports.h"
#include "channels/Requests.h"
#include "host/Host.h"
#include "image/ImageStore.h"
#include "job/JobState.h"
#include "log/MessageLog.h"
#include "project/ProjectFile.h"

namespace kx {

inline constexpr const char* kSettingsFileName = "ConfigKxg.ini";
inline constexpr const char* kFirmwareFileName = "VozIRID.FWR";
inline constexpr const char* kLogFolderName = "Log";

// The answer to a start on a folder that another running program holds (its instance lock,
// system/InstanceLock.h); holderId is that program's process id, 0 when unknown.
std::string AnotherInstanceText(const std::string& startDir, unsigned long holderId);
// The note when the folder's lock cannot be taken at all (a read-only folder): the program
// runs, but a second one on the folder would not be kept out.
std::string InstanceLockFailedText(const std::string& startDir, const std::string& why);

// The layout that start-up chooses for 4 or 8 channels.
struct MainLayout {
    int logHeight = 356;
};

// What start-up settled on.
struct StartupState {
    std::string startDir;  // the base of every file the program reads or writes
    bool timer2Enabled = false;
    bool searchPending = false;  // from start-up until the deferred search has run
    // Operator mode: the settings file locks the job and a project was named on the command
    // line. The window then offers the commands that run the job, none that change it.
    bool locked = false;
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
    // The window is closing (close box, "退出", SIGINT/SIGTERM): ports closed, run log written.
    // False when the run log lost lines ("Write Log File error!" is shown then).
    bool FormClose();
    // "退出" / "E&xit": closes every open serial port; the shell then closes the window.
    void SpdBtnExitClick();
    // True while closing would cut work short: an operation runs on a channel, or units
    // produce off-line. The window asks before it closes then.
    bool Working() const { return channels_.Working(); }

    // ---- commands ----
    void AutoSpdBtnClick() { operations_.AutoSpdBtnClick(); }
    void SpdBtnDownLoadClick() { operations_.SpdBtnDownLoadClick(); }
    void SpdBtnBlankChkClick() { operations_.SpdBtnBlankChkClick(); }
    void SpdBtnEraseClick() { operations_.SpdBtnEraseClick(); }
    void SpdBtnProgClick() { operations_.SpdBtnProgClick(); }
    void SpdBtnVerifyClick() { operations_.SpdBtnVerifyClick(); }
    void ReadChipMemory1Click() { operations_.ReadChipMemory1Click(); }
    void ReadChipCheckSum1Click() { operations_.ReadChipCheckSum1Click(); }
    void ReadRV32xxChipID1Click() { operations_.ReadRV32xxChipID1Click(); }
    void ReadAddress1Click() { operations_.ReadAddress1Click(); }
    void StartOfflineProgrm1Click() { search_.StartOfflineProgrm1Click(); }
    void BitBtnFindDevClick() { search_.BitBtnFindDevClick(); }
    void DoFirmwarePpgrade1Click() { firmware_.DoFirmwarePpgrade1Click(); }
    void DevButtonClick() { job_.DevButtonClick(); }
    // "设置固定SN初始数据": needs a chip and an image, then Host::RunConfigSNDialog.
    void ButtonCfgSNClick();
    void FileOpenBtnClick() { image_.FileOpenBtnClick(); }
    void SpdBtnLoadMoreClick() { image_.SpdBtnLoadMoreClick(); }
    void FileSaveBtnClick() { image_.FileSaveBtnClick(); }
    void SavetoProjectFile1Click() { projects_.SavetoProjectFile1Click(); }
    void SpdBtnLdPrjClick() { projects_.SpdBtnLdPrjClick(); }
    // "Clear Information" in the log's pop-up menu.
    void ClearInformation1Click();
    // Where each channel's settings block takes its serial number from (Requests).
    void SetChannelSerial(Requests::ChannelSerial source) {
        requests_.SetChannelSerial(std::move(source));
    }

    // ---- serial events and the 10 ms tick ----
    void OnReceiveData(int channel, const std::uint8_t* data, std::size_t n) override;
    void OnReceiveError(int channel) override;
    void OnRequestHangup(int channel) override;
    // Timer1, every 10 ms: the run log file, time-outs and creeping gauges.
    void Timer1Timer();

    // ---- the components ----
    JobState& Job() { return job_; }
    ImageStore& Image() { return image_; }
    ChannelSet& Channels() { return channels_; }
    const ChannelRecord& Channel(int channel) const { return channels_.Channel(channel); }
    DeviceSearch& Search() { return search_; }
    FirmwareUpgrade& Firmware() { return firmware_; }
    ProjectFiles& Projects() { return projects_; }
    ProductionReports& Reports() { return reports_; }
    MessageLog& Log() { return log_; }

    // ---- what the views render besides the components' data ----
    const StartupState& Startup() const { return startup_; }
    const MainLayout& Layout() const { return layout_; }
    // StatusBar1's four panels: file checksum, chip checksum, file info, on-line counter.
    const StatusBarTexts& StatusPanels() const { return panels_; }

  private:
    // Routes the raw frame just received on the channel: the units' own reports to the production
    // reports, identification replies to the search, and replies to the operation running.
    // True for a valid frame: one that decoded and whose check, where it has one, passed.
    bool HandleFrame(int channel);
    // The on-line counter in the status bar: the units on line now (identified by the search
    // or producing off-line, and not gone away).
    void RefreshOnlineCounter();

    Host& host_;
    MessageLog log_;
    StartupState startup_;
    MainLayout layout_;
    StatusBarTexts panels_{"文件校验和：", "芯片校验和：", "", "联机计数器：0"};
    JobState job_;
    ImageStore image_;
    ChannelSet channels_;
    Requests requests_;
    FirmwareUpgrade firmware_;
    DeviceSearch search_;
    Operations operations_;
    ProductionReports reports_;
    ProjectFiles projects_;
};

}  // namespace kx
