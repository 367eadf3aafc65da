// A quiet host and ports for driving the core from a fuzz target.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "app/Core.h"
#include "system/Files.h"
#include "tests/support/RecordingHost.h"

namespace kxfuzz {

class NullPort : public kx::SerialPort {
  public:
    bool Open(const std::string& name) override { return open_ = !name.empty(); }
    void Close() override { open_ = false; }
    bool IsOpen() const override { return open_; }
    bool Write(const std::uint8_t*, std::size_t n) override { return open_ && n > 0; }

  private:
    bool open_ = false;
};

// A core whose host keeps nothing of what it is shown (one core serves every input), reads a
// clock standing at zero and confirms the file-offset dialog on the text it opens on.
struct Rig {
    kxtest::RecordingHost host;
    std::array<NullPort, kx::kChannels> ports;
    std::unique_ptr<kx::Core> core;
    Rig() {
        host.recording = false;
        host.now = std::tm{};
        host.offsetKeepsInitial = true;
        std::array<kx::SerialPort*, kx::kChannels> p{};
        for (std::size_t i = 0; i < p.size(); ++i) p[i] = &ports[i];
        core = std::make_unique<kx::Core>(host, p);
    }
};

// A file under a private temporary folder that the fuzz target rewrites on every input.
class ScratchFile {
  public:
    explicit ScratchFile(const std::string& name) {
        std::error_code ec;
        dir_ = kx::sys::MakeTemporaryDirectory("kxfuzz-", ec);
        if (ec) std::abort();
        path_ = dir_ + "/" + name;
    }
    ~ScratchFile() {
        std::error_code ec;
        std::filesystem::remove_all(kx::sys::PathFromUtf8(dir_), ec);
    }
    const std::string& Write(const std::uint8_t* data, std::size_t n) {
        FILE* f = kx::sys::OpenFile(path_, "wb");
        if (f == nullptr) std::abort();
        if (n != 0 && std::fwrite(data, 1, n, f) != n) std::abort();
        std::fclose(f);
        return path_;
    }
    const std::string& dir() const { return dir_; }
    const std::string& path() const { return path_; }

  private:
    std::string dir_;
    std::string path_;
};

}  // namespace kxfuzz
