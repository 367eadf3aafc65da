// The units' unsolicited reports while they program chips on their own: stage lines and gauge
// progress, the final report with the good and bad counts, the production totals and the
// production log written every 2000 final reports.
#include "channels/ProductionReports.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "system/Files.h"
#include "wire/ByteOrder.h"
#include "wire/HexText.h"
#include "wire/Vocabulary.h"

namespace kx {

namespace {

namespace stage = wire::stage;
namespace at = wire::report;
constexpr std::uint32_t kReportsPerProductionLog = 2000;

}  // namespace

std::string ProductionLogFileName(const std::string& date, const std::string& time) {
    std::string name = "VarAZ_" + date + "_" + time;
    // "VarAZ" holds no separator, so every one of the date and time is replaced.
    for (char& c : name) {
        if (c == '-' || c == '/' || c == ':') c = '_';
    }
    return name + ".log";
}

bool ProductionReports::HandleInfoPacket(const ChannelRecord& ch, const JobContext& job) {
    const std::uint8_t* p = ch.Buffers().PacketBuffer.data();
    // The check byte takes the place of the packet check: bytes 0 … 7 add up to 0 mod 256.
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < at::kCheckedBytes; ++i) sum = static_cast<std::uint8_t>(sum + p[i]);
    if (p[0] != wire::kReportMark || sum != 0) return false;

    const int c = ch.Number();
    // The gauge as the report leaves it; shown once the report's outcome and line are out.
    Gauge g = ch.gauge();
    const std::uint8_t stageCode = p[at::kStageAt];
    const std::uint8_t result = p[at::kResultAt];
    const std::uint16_t progress = wire::Get16(p, at::kProgressAt);
    const std::uint16_t total = wire::Get16(p, at::kTotalAt);
    auto halfway = [&g] {
        g.position = 50;
        g.maximum = 100;
    };
    // Every report is told before its stage line; final reports once the counts are up.
    auto tell = [&](const std::string& text, bool good = false) {
        OfflineReport report{c,        stageCode,    result,       progress,
                             total,    ch.OkCount(), ch.NgCount(), totalOk_,
                             totalNg_, text,         job,          good};
        host_.OnOutcome(report);
    };
    auto stage = [&](const std::string& text) {
        tell(text);
        log_.LogChannelLine(c, text);
    };
    switch (stageCode) {
        case stage::kInitial:
            stage(c == 1 ? "Initial Programming Interface ...." : "Start Auto-Programming....");
            g.position = 5;
            g.maximum = 100;
            g.colour = GaugeColour::Blue;
            break;
        case stage::kBlankCheck:
            stage("Chip Blank Checking....");
            halfway();
            break;
        case stage::kErase:
            stage("Do Chip Erasing....");
            halfway();
            break;
        case stage::kMainFlashProgramming:
            if (progress == 0) {
                stage("Do Main Flash Programming....");
            } else {
                tell({});
            }
            g.position = progress + 2u;
            g.maximum = total;
            g.colour = GaugeColour::Blue;
            break;
        case stage::kEepProgramming:
            if (progress == 0) {
                stage("Do EEP Data Programming....");
            } else {
                tell({});
            }
            g.position = progress + 2u;
            g.maximum = total;
            break;
        case stage::kMainFlashVerify:
            stage("Do Main Flash Verification....");
            halfway();
            g.colour = GaugeColour::Blue;
            break;
        case stage::kEepVerify:
            stage("Do EEP Data Verification....");
            halfway();
            break;
        case stage::kOptionBytes:
            stage("Do Chip Option Byte Programming....");
            halfway();
            break;
        case stage::kFinal: {
            const std::uint8_t r = result;
            const bool good = r == wire::status::Done;
            std::string line = "Progrmming Completed : ";
            if (good) {
                line += c == 1 ? "Successed !" : "Successed!";
                channels_.CountChip(c, true);
                ++totalOk_;
                g.colour = GaugeColour::Blue;
            } else {
                channels_.CountChip(c, false);
                ++totalNg_;
                g.colour = GaugeColour::Red;
                if (r == ResultCode::ReadProtectNotSet) {
                    line += "Error：芯片未设定读保护！";
                } else {
                    line += "Failed : Error=" + hex::Hex2(r) + "!";
                }
            }
            ++finalReports_;
            channels_.SetChipBegun(c, false);
            // The colour of the result shows as its outcome is told.
            channels_.ShowGauge(c, g);
            tell(line, good);
            log_.LogChannelLine(c, line);
            log_.LogChannelLine(c, "OK=" + std::to_string(ch.OkCount()) +
                                       ", NG=" + std::to_string(ch.NgCount()) + ".");
            g.position = g.maximum;
            channels_.ShowGauge(c, g);
            host_.Changed(View::Gauges);
            // Totals.
            ++reportsSinceSave_;
            log_.Raw(">---------- Total OK Number is : " + std::to_string(totalOk_) + ", NG is " +
                     std::to_string(totalNg_) + " ----------");
            log_.FlushRunLog();
            if (reportsSinceSave_ >= kReportsPerProductionLog) {
                reportsSinceSave_ = 0;
                WriteProductionLog();
            }
            return true;
        }
        default:
            return true;  // a stage this program does not know: nothing changes
    }
    // A chip is in the unit's hands until its final report.
    channels_.ShowGauge(c, g);
    channels_.SetChipBegun(c, true);
    host_.Changed(View::Gauges);
    return true;
}

namespace {

// Appends the lines, each followed by CR LF, to the file at path (created when missing). A
// failed write is rolled back to the file's former length (or the new file removed), so the
// lines can go whole into the next production log without leaving a torn copy here.
bool AppendLinesToFile(const std::filesystem::path& path, const std::vector<std::string>& lines) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const bool existed = fs::exists(path, ec);
    const std::uintmax_t before = existed ? fs::file_size(path, ec) : 0;
    if (ec) return false;
    bool ok = false;
    if (std::FILE* f = sys::OpenFile(sys::Utf8FromPath(path), "ab")) {
        ok = true;
        for (const std::string& line : lines) {
            ok = ok && std::fwrite(line.data(), 1, line.size(), f) == line.size() &&
                 std::fwrite("\r\n", 1, 2, f) == 2;
        }
        ok = std::fflush(f) == 0 && ok;
        ok = std::fclose(f) == 0 && ok;
        if (!ok) {
            if (existed) {
                fs::resize_file(path, before, ec);
            } else {
                fs::remove(path, ec);
            }
        }
    }
    return ok;
}

}  // namespace

bool ProductionReports::WriteProductionLog() {
    namespace fs = std::filesystem;
    const std::tm now = host_.Now();
    const fs::path path =
        sys::PathFromUtf8(startDir_) / ProductionLogFileName(ShortDate(now), LongTime(now));
    // Each production log holds the lines since the one before, so every line lands in exactly
    // one of them and their sizes add up to the log's. Two within one second share a name:
    // the second appends to the first.
    if (!AppendLinesToFile(path, log_.Lines())) {
        host_.ErrorBox("Cannot create file \"" + sys::Utf8FromPath(path) + "\".");
        return false;
    }
    log_.ProductionLogWritten();
    ++productionLogsWritten_;
    lastProductionLog_ = sys::Utf8FromPath(path);
    return true;
}

}  // namespace kx
