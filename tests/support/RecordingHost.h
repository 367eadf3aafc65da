// The operator side of the core for tests, scenario benches and fuzz targets: a host that
// records everything the core shows (boxes, beeps, log lines, view changes, outcomes), answers
// the modal questions from a script and reads a clock the test sets.
#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/Host.h"
#include "job/ChipCatalogue.h"

namespace kxtest {

class RecordingHost : public kx::Host {
  public:
    // The clock stands at 5 January 2024, 14:03:22 until the test moves it.
    RecordingHost() { SetNow(2024, 1, 5, 14, 3, 22); }

    void SetNow(int year, int month, int day, int hour, int minute, int second) {
        now = std::tm{};
        now.tm_year = year - 1900;
        now.tm_mon = month - 1;
        now.tm_mday = day;
        now.tm_hour = hour;
        now.tm_min = minute;
        now.tm_sec = second;
    }

    // ---- what the core shows ----
    void MessageBox(const std::string& text) override {
        if (recording) messages.push_back(text);
    }
    // Recorded on its own and, as a host without a warning box of its own shows it, as an
    // information box too.
    void WarningBox(const std::string& text) override {
        if (recording) warnings.push_back(text);
        MessageBox(text);
    }
    void ErrorBox(const std::string& text) override {
        if (recording) errors.push_back(text);
    }
    void Beep() override { ++beeps; }
    std::tm Now() override { return now; }
    // No real wait: the time asked for is only added up.
    void SleepMs(int ms) override { slept += ms; }
    std::vector<std::string> UsableSerialPorts() override { return ports; }
    std::vector<std::string> PortsWithoutPermission() override { return portsWithoutPermission; }
    void OnLogLine(const std::string& line, int channel, std::string_view) override {
        if (!recording) return;
        logged.push_back(line);
        loggedChannel.push_back(channel);
    }
    void Changed(kx::View what) override {
        if (recording) changes.push_back(what);
    }
    void OnOutcome(const kx::Outcome& outcome) override {
        if (!recording) return;
        outcomes.push_back(outcome);
        outcomeLine.push_back(logged.size());
    }

    // ---- the modal questions, answered from the script below ----
    bool RunChipDialog(kx::ChipSelection& selection) override {
        if (!chipAnswer) return false;
        selection = *chipAnswer;
        return true;
    }
    std::optional<std::string> AskBinaryOffset(const std::string& initialText) override {
        offsetShown = initialText;
        if (offsetKeepsInitial) return initialText;
        return offsetAnswer;
    }
    std::optional<std::pair<std::string, std::string>> AskReadAddress(
        const std::string& addressText, const std::string& countText) override {
        addressShown = addressText;
        countShown = countText;
        return readAddressAnswer;
    }
    std::optional<kx::FileChoice> AskOpenFileName(const std::string&, int) override {
        return openAnswer;
    }
    std::optional<kx::FileChoice> AskSaveFileName(const std::string&, int) override {
        return saveAnswer;
    }
    void RunConfigSNDialog() override { ++configSNDialogs; }

    // The script: an empty answer is a dialog closed without OK.
    std::optional<kx::ChipSelection> chipAnswer;
    std::optional<std::string> offsetAnswer;
    bool offsetKeepsInitial = false;  // the file-offset dialog confirmed on the text it shows
    std::optional<std::pair<std::string, std::string>> readAddressAnswer;
    std::optional<kx::FileChoice> openAnswer;
    std::optional<kx::FileChoice> saveAnswer;
    std::vector<std::string> ports;
    std::vector<std::string> portsWithoutPermission;
    std::tm now{};

    // Lets go of the log lines, view changes and outcomes recorded so far (the boxes stay): a
    // soak calls it as it goes, so that its memory figures are the core's and not this record's.
    void Forget() {
        logged.clear();
        loggedChannel.clear();
        changes.clear();
        outcomes.clear();
        outcomeLine.clear();
    }

    // False keeps the texts, views and outcomes from piling up (a fuzz target running
    // millions of inputs against one core); the counts still go on.
    bool recording = true;

    // The record.
    std::vector<std::string> messages;  // information boxes, warning boxes among them
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    std::vector<std::string> logged;
    std::vector<int> loggedChannel;  // the channel each logged line tells of; 0 for none
    std::vector<kx::View> changes;
    std::vector<kx::Outcome> outcomes;
    // For each outcome, the index in logged that the next line takes: its line, if it has one.
    std::vector<std::size_t> outcomeLine;
    std::string offsetShown;               // what the last file-offset dialog opened on
    std::string addressShown, countShown;  // what the last read-address dialog opened on
    int beeps = 0;
    int slept = 0;
    int configSNDialogs = 0;
};

}  // namespace kxtest
