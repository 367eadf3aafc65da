// In-memory stand-ins for the serial ports and a core rig around the recording host, for
// driving the core in tests.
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
#include "tests/support/RecordingHost.h"

namespace kxtest {

class FakePort : public kx::SerialPort {
  public:
    bool Open(const std::string& name) override {
        opened.push_back(name);
        open = openable && !name.empty();
        return open;
    }
    kx::PortOpenFailure OpenFailure() const override {
        return opened.empty() || opened.back().empty() ? kx::PortOpenFailure::Missing : failure;
    }
    void Close() override { open = false; }
    bool IsOpen() const override { return open; }
    bool Write(const std::uint8_t* data, std::size_t n) override {
        if (!open || n == 0) return false;
        written.insert(written.end(), data, data + n);
        return true;
    }

    bool openable = true;
    kx::PortOpenFailure failure = kx::PortOpenFailure::Busy;  // when not openable
    bool open = false;
    std::vector<std::string> opened;
    std::vector<std::uint8_t> written;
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
    RecordingHost host;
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
