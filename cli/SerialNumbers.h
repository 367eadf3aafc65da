// Serial numbers a line can trust. With a project, kxcli keeps the next free serial number in a
// state file beside it ("motor.pkb.serial"), gives each unit its own number in the settings
// block a download sends, and moves the state on past every chip that ends ok. So no two chips
// of one job get the same number, neither side by side in one run nor one run after another.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace kx::cli {

// The state file of a project: the project's path with ".serial" added.
std::string SerialStatePath(const std::string& projectPath);

// The state file's whole content: the next serial number in decimal and a line end. It may
// be 4294967296 (one past the last 32-bit number) once the last number has been used.
std::string SerialStateText(std::uint64_t next);
inline constexpr std::uint64_t kSerialEnd = 0x100000000u;

// What the state file holds: no file, the next number, or why it cannot be used.
struct SerialState {
    bool exists = false;
    std::uint64_t next = 0;
    std::string error;  // the file cannot be read or does not hold one number
};
// Accepts the decimal number alone, with one line end (LF or CR LF) after it; anything else
// is an error, never a guess.
SerialState ParseSerialState(const std::string& text);
SerialState ReadSerialState(const std::string& path);

// The numbers of one run: handed out at the run's start (channels asked in ascending order get
// first, first + step, first + 2 × step, …, at most capacity of them), and the state moved on
// past each chip that ends ok.
class SerialKeeper {
  public:
    SerialKeeper(std::string statePath, std::uint64_t first, std::uint16_t step, int capacity)
        : statePath_(std::move(statePath)),
          first_(first),
          step_(step),
          capacity_(capacity),
          next_(first) {}

    // The number of channel's chip: given at the first ask, the same at every later one.
    // nullopt once capacity numbers are given.
    std::optional<std::uint32_t> Give(int channel);
    std::optional<std::uint32_t> Given(int channel) const;
    // Whether serial is one of the numbers this run may hand out.
    bool MayGive(std::uint32_t serial) const;
    // The last number this run may hand out, unless it would pass 0xFFFFFFFF.
    std::optional<std::uint32_t> Last() const;

    // The chip on channel ended ok: the state moves to its number + step (never back) and the
    // state file is replaced. Returns why the file could not be written; empty when it was
    // (or when the channel was given no number). used > 1: the channel's unit counted on by
    // itself and used that many numbers from its own.
    std::string ChipOk(int channel, int used = 1);
    // The next free number as the state file should hold it.
    std::uint64_t Next() const { return next_; }
    std::uint16_t Step() const { return step_; }
    const std::string& StatePath() const { return statePath_; }

  private:
    std::string statePath_;
    std::uint64_t first_;
    std::uint16_t step_;
    int capacity_;
    std::uint64_t next_;
    std::map<int, std::uint32_t> given_;  // channel -> its chip's number
};

}  // namespace kx::cli
