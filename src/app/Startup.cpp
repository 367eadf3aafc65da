// Start-up, the settings file, the deferred search and shutdown of the main window.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/Core.h"
#include "system/Files.h"

namespace kx {

namespace fs = std::filesystem;

namespace {

constexpr int kGaugeTop4[4] = {393, 412, 431, 450};
constexpr int kGaugeTop8First = 317;
constexpr int kGaugeSpacing = 19;

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

// A Windows-style COMn name is written upper-case so that dev2=com7 binds COM7; a device
// path keeps its case.
std::string PortNameOf(const std::string& value) {
    const std::string upper = Upper(value);
    if (upper.size() > 3 && upper.compare(0, 3, "COM") == 0 &&
        std::all_of(upper.begin() + 3, upper.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return upper;
    }
    return value;
}

bool GetLine(std::istream& in, std::string& line) {
    if (!std::getline(in, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();  // files written on Windows
    return true;
}

}  // namespace

void PortList::Add(const std::string& name) {
    const auto at = std::lower_bound(items.begin(), items.end(), name);
    if (at != items.end() && *at == name) return;
    items.insert(at, name);
}

void Core::ListSerialPorts(PortList& list) {
    for (const std::string& name : host_.UsableSerialPorts()) list.Add(name);
    // A unit the operator may not open would otherwise just be missing from the list; say
    // why, once per port and run.
    for (const std::string& name : host_.PortsWithoutPermission()) {
        if (!permissionReported_.insert(name).second) continue;
        LogLine("Serial port " + name +
                " exists but cannot be opened: permission denied. Add the operator to the dialout "
                "group "
                "(sudo usermod -aG dialout $USER, then log in again) or install the udev rule "
                "99-korvex200qts.rules (see docs/serial-ports.md).");
    }
    list.text = list.items.empty() ? "无可用的串口" : list.items.back();
    host_.Changed(View::PortList);
}

bool Core::ReadSettingsFile(const std::string& path) {
    PortsConfigured = false;
    portList_.Clear();
    settingsPorts_.clear();
    boundBySettings_.fill(false);

    errno = 0;
    std::ifstream in(sys::PathFromUtf8(path), std::ios::binary);
    const int openError = errno;
    std::error_code ec;
    if (!in || fs::is_directory(sys::PathFromUtf8(path), ec)) {
        std::string reason = openError != 0 ? std::strerror(openError) : "not a readable file";
        host_.ErrorBox("Cannot open file \"" + path + "\": " + reason + ".");
        return false;
    }

    std::string line;
    GetLine(in, line);  // the first line is never the heading
    bool inSection = false;
    while (GetLine(in, line)) {
        if (line == "[Connection]") {
            inSection = true;
            break;
        }
    }
    while (inSection && GetLine(in, line)) {
        const std::string upper = Upper(line);
        if (upper.rfind("TOTDEV", 0) == 0) {
            const auto digit = upper.find_first_of("0123456789", 5);
            const int value = digit == std::string::npos ? 0 : upper[digit] - '0';
            ChannelCount = static_cast<std::uint8_t>(std::min(value, kChannels));
        } else if (upper.rfind("DEV", 0) == 0) {
            const int channel = upper.size() > 3 ? upper[3] - '0' : -1;
            if (channel < 1 || channel > kChannels) {
                LogLine("ConfigKxg.ini: no channel 1-8 in \"" + line + "\", line ignored");
                continue;
            }
            const auto equals = line.find('=');
            const std::string name = equals == std::string::npos
                                         ? std::string()
                                         : PortNameOf(Trim(line.substr(equals + 1)));
            PortsConfigured = true;
            Channel(channel).PortName = name;
            boundBySettings_[static_cast<std::size_t>(channel - 1)] = true;
            portList_.items.push_back(name);
            std::sort(portList_.items.begin(), portList_.items.end());
        }
    }
    settingsPorts_ = portList_.items;
    if (in.bad()) {
        host_.ErrorBox("Error reading file \"" + path + "\"");
        return false;
    }
    portList_.text = Channel(1).PortName;
    host_.Changed(View::PortList);
    return true;
}

void Core::ApplyGaugeLayout() {
    for (int i = 0; i < kChannels; ++i) {
        Gauge& g = channels_[static_cast<std::size_t>(i)].gauge;
        if (ChannelCount == 4) {
            g.visible = i < 4;
            if (i < 4) g.top = kGaugeTop4[i];
        } else {
            g.visible = true;
            g.top = kGaugeTop8First + kGaugeSpacing * i;
        }
    }
    layout_.logHeight = ChannelCount == 4 ? 356 : 278;
    host_.Changed(View::Layout);
    host_.Changed(View::Gauges);
}

void Core::FormShow(const std::string& startDir, const std::vector<std::string>& args) {
    // 1. The start directory is the base of every file the program reads or writes.
    StartDir = startDir;
    log_.Raw("");

    // 2. Counters.
    statusPanels_[3] = "联机计数器：0";
    host_.Changed(View::StatusBar);

    // 4. Channels.
    ChannelCount = 8;
    PortsConfigured = false;
    ResetChannels();

    // 5. The Log folder.
    const fs::path dir = sys::PathFromUtf8(StartDir);
    std::error_code ec;
    if (!fs::is_directory(dir / kLogFolderName, ec))
        fs::create_directories(dir / kLogFolderName, ec);
    // From here on the run log file grows with the log.
    log_.StartRunLog(RunLogFolder().string());

    // 6. The settings file; one that exists but cannot be read ends start-up here.
    const fs::path settings = dir / kSettingsFileName;
    if (fs::exists(settings, ec) && !ReadSettingsFile(sys::Utf8FromPath(settings))) return;

    // 7. Without assigned ports the channel count follows the number of ports found.
    if (!PortsConfigured) {
        ListSerialPorts(portList_);
        ChannelCount = portList_.items.size() > 4 ? 8 : 4;
    }

    // 8.
    ApplyGaugeLayout();

    // 9.
    LogLine("Hello Korvex200QTS User! ------ " + ShortDate(host_.Now()));

    // 10. The programmer firmware file.
    const fs::path firmware = dir / kFirmwareFileName;
    if (fs::exists(firmware, ec)) {
        FirmwareLoaded = LoadFirmwareFile(sys::Utf8FromPath(firmware));
    } else {
        FirmwareLoaded = false;
        LogLine("File of \"VozIRID.FWR\" not Found!");
        host_.MessageBox("没有找到编程器固件文件 \"VozIRID.FWR\"，请检查！");
    }

    // 11. A project named on the command line.
    if (!args.empty()) {
        LoadStartupProject(args.front());
    } else {
        startedWithProject_ = false;
    }

    // 12. The device search runs on the first Timer2 tick, 100 ms from now.
    startupSearchPending_ = true;
    timer2Enabled_ = true;
}

bool Core::LoadStartupProject(const std::string& path) {
    startedWithProject_ = true;
    projectPath_ = path;
    return LoadProject(projectPath_);
}

void Core::Timer2Timer() {
    if (!startupSearchPending_) return;
    startupSearchPending_ = false;
    timer2Enabled_ = false;
    if (!PortsConfigured) {
        portList_.Clear();
        ListSerialPorts(portList_);
    }
    BitBtnFindDevClick();
}

void Core::ClosePorts() {
    for (ChannelRecord& ch : channels_) {
        if (ch.Port != nullptr && ch.Port->IsOpen()) ch.Port->Close();
    }
}

void Core::SpdBtnExitClick() { ClosePorts(); }

fs::path Core::RunLogFolder() const {
    return sys::PathFromUtf8(StartDir.empty() ? std::string(".") : StartDir) / kLogFolderName;
}

void Core::ReportRunLogError() {
    // Once for the run, however many lines could not be written after the first failure.
    if (log_.TakeRunLogError()) host_.MessageBox("Write Log File error!");
}

void Core::FormClose() {
    ClosePorts();
    log_.FinishRunLog(sys::Utf8FromPath(RunLogFolder()), host_.Now());
    ReportRunLogError();
}

void Core::ClearInformation1Click() {
    log_.Clear();
    host_.Changed(View::Log);
}

void Core::OnRequestHangup(int channel) {
    if (channel < 1 || channel > kChannels) return;
    ChannelRecord& ch = Channel(channel);
    if (ch.Port != nullptr) ch.Port->Close();
    // The operation runs on until its time-out, which then tells a lost port.
    if (ch.RunningCommand || ch.UpgradeRunning) ch.PortLost = true;
    ch.Identified = false;
    // The entry is removed by position, whatever port it names.
    const std::size_t at = static_cast<std::size_t>(channel - 1);
    if (at < portList_.items.size())
        portList_.items.erase(portList_.items.begin() + static_cast<long>(at));
    if (portList_.items.empty()) portList_.text = "请连接设备......";
    host_.Changed(View::PortList);
}

}  // namespace kx
