// The host of the core without a window: log lines and view changes go to their listeners (the
// command runner prints them), boxes to stderr (and, with --events, to stdout as events), and
// the two address questions are answered from the command line.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Console.h"
#include "host/Host.h"

namespace kx::cli {

class CliHost : public Host {
  public:
    explicit CliHost(Console& console) : console_(console) {}

    void MessageBox(const std::string& text) override;
    void ErrorBox(const std::string& text) override;
    void Beep() override {}
    std::tm Now() override;
    void SleepMs(int ms) override;
    std::vector<std::string> UsableSerialPorts() override;
    std::vector<std::string> PortsWithoutPermission() override;
    void OnOutcome(const Outcome& outcome) override;
    void OnLogLine(const std::string& line, int channel, std::string_view text) override;
    void Changed(View what) override;
    // --offset, or the dialog's initial text (the flash start) as if OK were pressed.
    std::optional<std::string> AskBinaryOffset(const std::string& initialText) override;
    // --read-address, or the dialog's initial texts as if OK were pressed.
    std::optional<std::pair<std::string, std::string>> AskReadAddress(
        const std::string& addressText, const std::string& countText) override;

    std::optional<std::string> offsetAnswer;
    std::optional<std::pair<std::string, std::string>> readAddressAnswer;
    // Prints every log line, told with its channel (0 for none) and its text; without one the
    // line goes to stdout as it is.
    std::function<void(const std::string& line, int channel, std::string_view text)> logListener;
    // Sees every change of what a view renders.
    std::function<void(View)> changedListener;
    // Sees every outcome, just before the log line that tells it.
    std::function<void(const Outcome&)> outcomeListener;
    // The port listings; the platform's unless replaced (the tests list their own).
    std::function<std::vector<std::string>()> listUsablePorts;
    std::function<std::vector<std::string>()> listPortsWithoutPermission;
    // The wait of a handler; a real sleep unless replaced.
    std::function<void(int)> sleep;

    // Boxes shown so far; a step compares the counts before and after it runs.
    int MessageBoxCount() const { return messageBoxes_; }
    int ErrorBoxCount() const { return errorBoxes_; }

  private:
    void Box(const char* kind, const std::string& prefix, const std::string& text);

    Console& console_;
    int messageBoxes_ = 0;
    int errorBoxes_ = 0;
};

}  // namespace kx::cli
