// Production reports: the units' unsolicited reports while they program chips on their own
// (stage lines, gauge progress, the final report with its good and bad counts), the production
// totals over all channels since start-up, and the production log written every 2000 final
// reports.
#pragma once

#include <cstdint>
#include <string>

#include "channels/ChannelSet.h"
#include "host/Host.h"
#include "log/MessageLog.h"

namespace kx {

// "VarAZ_" + date + "_" + time + ".log" with every "-", "/" and ":" replaced by "_".
std::string ProductionLogFileName(const std::string& date, const std::string& time);

class ProductionReports {
  public:
    // startDir is where production logs go; it is read at each write, so it follows the
    // folder start-up settles on.
    ProductionReports(Host& host, MessageLog& log, ChannelSet& channels,
                      const std::string& startDir)
        : host_(host), log_(log), channels_(channels), startDir_(startDir) {}
    ProductionReports(const ProductionReports&) = delete;
    ProductionReports& operator=(const ProductionReports&) = delete;

    // An unsolicited report (first byte 0xFD) decoded into the channel's packet buffer; job
    // describes the channel's job for the outcome told before each stage line. A report whose
    // check fails or whose stage is unknown changes nothing. False when the report's check
    // fails.
    bool HandleInfoPacket(const ChannelRecord& ch, const JobContext& job);

    // Writes the message-log lines since the last production log (since start-up for the
    // first) to startDir/VarAZ_<date>_<time>.log, appending when a file of that name exists;
    // false on a file error (the error box is shown, and the lines wait for the next one).
    bool WriteProductionLog();

    std::uint32_t TotalOk() const { return totalOk_; }
    std::uint32_t TotalNg() const { return totalNg_; }
    // Final reports since the last production log (or start-up).
    std::uint32_t ReportsSinceSave() const { return reportsSinceSave_; }
    // Final reports (stage 0xF0) since start-up.
    std::uint64_t FinalReports() const { return finalReports_; }
    std::uint32_t ProductionLogsWritten() const { return productionLogsWritten_; }
    // Path of the last production log written; empty before the first.
    const std::string& LastProductionLog() const { return lastProductionLog_; }

  private:
    Host& host_;
    MessageLog& log_;
    ChannelSet& channels_;
    const std::string& startDir_;
    std::uint32_t totalOk_ = 0;
    std::uint32_t totalNg_ = 0;
    std::uint32_t reportsSinceSave_ = 0;
    std::uint64_t finalReports_ = 0;
    std::uint32_t productionLogsWritten_ = 0;
    std::string lastProductionLog_;
};

}  // namespace kx
