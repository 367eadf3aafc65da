// Start-up, the deferred search and shutdown of the main window.
#include <filesystem>
#include <string>
#include <system_error>

#include "app/Core.h"
#include "system/Files.h"
#include "system/InstanceLock.h"

namespace kx {

namespace fs = std::filesystem;

namespace {

// StartDir/Log, where the run log file goes.
fs::path RunLogFolder(const std::string& startDir) {
    return sys::PathFromUtf8(startDir.empty() ? std::string(".") : startDir) / kLogFolderName;
}

}  // namespace

std::string AnotherInstanceText(const std::string& startDir, unsigned long holderId) {
    std::string text = "Another instance is using this start directory: " + startDir;
    if (holderId != 0) text += " (process " + std::to_string(holderId) + ")";
    return text + ". Close it, or start this one in another folder.";
}

std::string InstanceLockFailedText(const std::string& startDir, const std::string& why) {
    return "Cannot lock the start directory " + startDir + " (" + system::kInstanceLockFileName +
           ": " + why + "); a second instance on this folder would not be kept out.";
}

void Core::FormShow(const std::string& startDir, const std::vector<std::string>& args) {
    // 1. The start directory is the base of every file the program reads or writes.
    startup_.startDir = startDir;
    log_.Raw("");

    // 2. Counters.
    panels_[3] = "联机计数器：0";
    host_.Changed(View::StatusBar);

    // 4. Channels.
    search_.Reset();
    channels_.ResetChannels();

    // 5. The Log folder.
    const fs::path dir = sys::PathFromUtf8(startup_.startDir);
    std::error_code ec;
    if (!fs::is_directory(dir / kLogFolderName, ec))
        fs::create_directories(dir / kLogFolderName, ec);
    // From here on the run log file grows with the log.
    log_.StartRunLog(RunLogFolder(startup_.startDir).string());

    // 6. The settings file; one that exists but cannot be read ends start-up here.
    const fs::path settings = dir / kSettingsFileName;
    if (fs::exists(settings, ec) && !search_.ReadSettingsFile(sys::Utf8FromPath(settings))) return;

    // 7. Without assigned ports the channel count follows the number of ports found.
    search_.ListPortsAtStartup();

    // 8.
    layout_.logHeight = channels_.ApplyGaugeLayout();
    host_.Changed(View::Layout);
    host_.Changed(View::Gauges);

    // 9.
    log_.LogLine("Hello Korvex200QTS User! ------ " + ShortDate(host_.Now()));

    // 10. The programmer firmware file.
    const fs::path firmware = dir / kFirmwareFileName;
    if (fs::exists(firmware, ec)) {
        firmware_.LoadFirmwareFile(sys::Utf8FromPath(firmware));
    } else {
        firmware_.Forget();
        log_.LogLine("File of \"VozIRID.FWR\" not Found!");
        host_.MessageBox("没有找到编程器固件文件 \"VozIRID.FWR\"，请检查！");
    }

    // 11. A project named on the command line.
    if (!args.empty()) projects_.LoadStartupProject(args.front());
    // Locked even when that project failed to load: the station then runs no job at all
    // rather than one made up at the station.
    startup_.locked = search_.OperatorLocked() && !args.empty();
    if (search_.OperatorLocked() && args.empty())
        log_.LogLine(
            "ConfigKxg.ini: Locked=1 needs a project file on the command line; the job is "
            "not locked");

    // 12. The device search runs on the first Timer2 tick, 100 ms from now.
    startup_.searchPending = true;
    startup_.timer2Enabled = true;
}

void Core::Timer2Timer() {
    if (!startup_.searchPending) return;
    startup_.searchPending = false;
    startup_.timer2Enabled = false;
    search_.StartupSearch();
}

void Core::SpdBtnExitClick() { channels_.ClosePorts(); }

bool Core::FormClose() {
    // Every chip still in work ends now, in the log and the record, before the ports close.
    channels_.CutOffAll(CutReason::ProgramClosing);
    channels_.ClosePorts();
    log_.FinishRunLog(sys::Utf8FromPath(RunLogFolder(startup_.startDir)), host_.Now());
    // "Write Log File error!" when the run log file failed at any time during the run, once for
    // the run however many lines could not be written after the first failure. Shown at close,
    // as ever.
    if (!log_.TakeRunLogError()) return true;
    host_.MessageBox("Write Log File error!");
    return false;
}

}  // namespace kx
