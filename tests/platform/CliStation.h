// kxcli's runner in-process on simulated units: a start directory of its own, the units' ports
// as the port listing finds them, and the runner on the pump's clock (10 ms per tick).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "CliHost.h"
#include "CommandRunner.h"
#include "Console.h"
#include "SimPump.h"
#include "tests/support/SimLink.h"

struct CliStation {
    std::filesystem::path dir;
    SimPump pump;
    kx::cli::Console console;
    kx::cli::CliHost host{console};
    std::unique_ptr<kxsim::SimBench> bench;
    std::unique_ptr<kx::cli::CommandRunner> runner;
    std::vector<std::string> usable;  // what the port listing finds
    std::vector<std::string> denied;  // adapters without permission

    // name: the start directory's name (made unique per process); events: --events output;
    // show: start the core at once (false: the caller calls Show() once it has put its own
    // listeners in place, so that they see the start-up lines too).
    CliStation(const std::string& name, std::vector<kxsim::UnitConfig> units, bool events,
               bool show = true)
        : dir(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))),
          console(events) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);  // what a run cut short left behind
        std::filesystem::create_directories(dir);
        console.SetClock([this] { return pump.now; });
        bench = std::make_unique<kxsim::SimBench>(static_cast<int>(units.size()), units, &host);
        for (std::size_t i = 1; i <= units.size(); ++i)
            usable.push_back(kxsim::SimBench::DeviceName(static_cast<int>(i)));
        host.listUsablePorts = [this] { return usable; };
        host.listPortsWithoutPermission = [this] { return denied; };
        host.sleep = [](int) {};
        pump.bench = bench.get();
        runner = std::make_unique<kx::cli::CommandRunner>(bench->Core(), host, console, pump);
        runner->SetIdentMs(60000);
        if (show) Show();
    }
    void Show() { bench->Core().FormShow(dir.string(), {}); }
    // The summary the runner writes for this exit status, read back.
    QJsonObject Summary(int status) {
        const std::string path = (dir / "summary.json").string();
        EXPECT_TRUE(runner->WriteSummary(path, status));
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return QJsonDocument::fromJson(QByteArray::fromStdString(text.str())).object();
    }
    CliStation(const CliStation&) = delete;
    CliStation& operator=(const CliStation&) = delete;
    ~CliStation() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};
