// In-memory stand-ins for the host and the serial ports, for driving the core in tests.
#pragma once

#include <array>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/Core.h"

namespace kxtest {

class FakePort : public kx::SerialPort {
  public:
    bool Open(const std::string& name) override {
        opened.push_back(name);
        open = openable && !name.empty();
        return open;
    }
    void Close() override { open = false; }
    bool IsOpen() const override { return open; }
    bool Write(const std::uint8_t* data, std::size_t n) override {
        if (!open || n == 0) return false;
        written.insert(written.end(), data, data + n);
        return true;
    }

    bool openable = true;
    bool open = false;
    std::vector<std::string> opened;
    std::vector<std::uint8_t> written;
};

class FakeHost : public kx::Host {
  public:
    FakeHost() {
        // 5 January 2024, 14:03:22
        now.tm_year = 124;
        now.tm_mon = 0;
        now.tm_mday = 5;
        now.tm_hour = 14;
        now.tm_min = 3;
        now.tm_sec = 22;
    }
    void MessageBox(const std::string& text) override { messages.push_back(text); }
    void ErrorBox(const std::string& text) override { errors.push_back(text); }
    void Beep() override { ++beeps; }
    std::tm Now() override { return now; }
    void SleepMs(int ms) override { slept += ms; }
    std::vector<std::string> UsableSerialPorts() override { return ports; }
    void OnLogLine(const std::string& line) override { logged.push_back(line); }
    std::optional<std::string> AskBinaryOffset(const std::string&) override { return offsetAnswer; }
    std::optional<std::pair<std::string, std::string>> AskReadAddress(const std::string&,
                                                                      const std::string&) override {
        return readAnswer;
    }
    std::optional<kx::FileChoice> AskOpenFileName(const std::string&, int) override {
        return openAnswer;
    }
    std::optional<kx::FileChoice> AskSaveFileName(const std::string&, int) override {
        return saveAnswer;
    }
    bool RunChipDialog(kx::ChipSelection& selection) override {
        if (!chipAnswer) return false;
        selection = *chipAnswer;
        return true;
    }

    std::optional<std::string> offsetAnswer;
    std::optional<std::pair<std::string, std::string>> readAnswer;
    std::optional<kx::FileChoice> openAnswer;
    std::optional<kx::FileChoice> saveAnswer;
    std::optional<kx::ChipSelection> chipAnswer;

    std::tm now{};
    std::vector<std::string> ports;
    std::vector<std::string> messages;
    std::vector<std::string> errors;
    std::vector<std::string> logged;
    int beeps = 0;
    int slept = 0;
};

// A core with eight fake ports. The core is large (its channel buffers), so it lives on
// the heap.
// The chip dialog's OK for the job's own chip, as the job holds it; callers change what they
// need (a flash size or an EEP area outside the catalogue).
inline kx::ChipSelection SelectionOf(const kx::JobSettings& j) {
    kx::ChipSelection s;
    s.seriesCode = j.SeriesCode;
    s.chipCode = j.ChipCode;
    s.position = j.ChipIndex;
    s.flashKB = j.FlashKB;
    s.pageSize = j.PageSize;
    s.pageCount = j.PageCount;
    s.eepSize = j.EepSize;
    s.eepStart = j.EepStart;
    s.eepEnd = j.EepEnd;
    s.selectedName = j.ChipName;
    return s;
}

struct CoreRig {
    FakeHost host;
    std::array<FakePort, kx::kChannels> ports;
    std::unique_ptr<kx::Core> core;

    CoreRig() {
        std::array<kx::SerialPort*, kx::kChannels> p{};
        for (std::size_t i = 0; i < p.size(); ++i) p[i] = &ports[i];
        core = std::make_unique<kx::Core>(host, p);
    }
};

// A fresh, empty directory that disappears with the object.
class TempDir {
  public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("kxtest-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

  private:
    std::filesystem::path path_;
};

}  // namespace kxtest
