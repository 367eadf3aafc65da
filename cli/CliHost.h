// The host of the core without a window: the log goes to stdout line by line, boxes to stderr.
#pragma once

#include <string>
#include <vector>

#include "shell/Host.h"

namespace kx::cli {

class CliHost : public Host {
  public:
    void MessageBox(const std::string& text) override;
    void ErrorBox(const std::string& text) override;
    void Beep() override {}
    std::tm Now() override;
    void SleepMs(int ms) override;
    std::vector<std::string> UsableSerialPorts() override;
    void OnLogLine(const std::string& line) override;

    // Error boxes shown so far; a command compares the count before and after it runs.
    int ErrorBoxCount() const { return errorBoxes_; }

  private:
    int errorBoxes_ = 0;
};

}  // namespace kx::cli
