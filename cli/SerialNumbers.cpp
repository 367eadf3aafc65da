/*
 * Reads and writes the state file with the next free serial number and hands out the numbers of
 * one run. ReadSerialState checks and loads the file, and ParseSerialState judges its text.
 * SerialKeeper records in given_ which channel got which number through Give; ChipOk then moves
 * next_ past a finished chip's number and rewrites the file. Give has to come before ChipOk for a
 * channel, or ChipOk does nothing. Sums are made in 64 bits, so passing the last 32-bit number is
 * seen and does not wrap to 0.
 */
#include "SerialNumbers.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "system/Files.h"

namespace kx::cli {

std::string SerialStatePath(const std::string& projectPath) { return projectPath + ".serial"; }

std::string SerialStateText(std::uint64_t next) { return std::to_string(next) + "\n"; }

SerialState ParseSerialState(const std::string& text) {
    SerialState state;
    state.exists = true;
    std::string digits = text;
    // CR LF is tested first, or the CR would stay and spoil the number. Just one line end is
    // removed, so "12\n\n" is refused.
    if (digits.ends_with("\r\n"))
        digits.resize(digits.size() - 2);
    else if (digits.ends_with('\n'))
        digits.pop_back();
    // Ten digits hold every number up to kSerialEnd; more would be a guess at what was meant.
    const bool number = !digits.empty() && digits.size() <= 10 &&
                        digits.find_first_not_of("0123456789") == std::string::npos;
    // The digit test comes first and keeps stoull from throwing; ten digits fit easily in 64 bits.
    // 4294967296 passes and 4294967297 does not.
    if (!number || std::stoull(digits) > kSerialEnd) {
        state.error = "not one serial number (a decimal number 0 … 4294967296 on one line)";
        return state;
    }
    state.next = std::stoull(digits);
    return state;
}

SerialState ReadSerialState(const std::string& path) {
    std::error_code ec;
    const auto where = sys::PathFromUtf8(path);
    const auto status = std::filesystem::status(where, ec);
    // This comes before the test of ec, because a missing file may set ec too and is no error
    // here.
    if (status.type() == std::filesystem::file_type::not_found) return {};
    SerialState state;
    state.exists = true;
    if (ec) {
        state.error = ec.message();
        return state;
    }
    if (!std::filesystem::is_regular_file(status)) {
        state.error = "not a regular file";
        return state;
    }
    std::FILE* file = sys::OpenFile(path, "rb");
    if (file == nullptr) {
        state.error = std::strerror(errno);
        return state;
    }
    // A state file is one short line; anything much longer is not one.
    char buffer[64];
    // A longer file is cut at 64 bytes but still refused: without a line end at least 62
    // characters remain, and ten are allowed.
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        state.error = "cannot be read";
        return state;
    }
    return ParseSerialState(std::string(buffer, n));
}

std::optional<std::uint32_t> SerialKeeper::Give(int channel) {
    if (const auto given = Given(channel)) return given;
    // The count of numbers given so far is the next index. With first 100 and step 2, channels 1
    // and 3 get 100 and 102, and asking for channel 1 again gives 100.
    const auto k = static_cast<std::uint64_t>(given_.size());
    if (static_cast<int>(k) >= capacity_) return std::nullopt;
    const std::uint64_t serial = first_ + k * step_;
    if (serial > 0xFFFFFFFFu) return std::nullopt;
    given_[channel] = static_cast<std::uint32_t>(serial);
    return static_cast<std::uint32_t>(serial);
}

std::optional<std::uint32_t> SerialKeeper::Given(int channel) const {
    const auto it = given_.find(channel);
    if (it == given_.end()) return std::nullopt;
    return it->second;
}

bool SerialKeeper::MayGive(std::uint32_t serial) const {
    // Below first_ the subtraction would wrap, and a step of 0 would divide by zero; in both cases
    // only first_ itself can match.
    if (serial < first_ || step_ == 0) return serial == first_;
    const std::uint64_t offset = serial - first_;
    // With first 100, step 5 and capacity 3, 110 has index 2 and passes, 115 has index 3 and
    // fails, and 107 leaves a remainder.
    return offset % step_ == 0 && offset / step_ < static_cast<std::uint64_t>(capacity_);
}

std::optional<std::uint32_t> SerialKeeper::Last() const {
    const std::uint64_t last =
        first_ + static_cast<std::uint64_t>(capacity_ > 0 ? capacity_ - 1 : 0) * step_;
    if (last > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(last);
}

std::string SerialKeeper::ChipOk(int channel, int used) {
    const auto serial = Given(channel);
    if (!serial) return {};
    // Channels finish in any order, so the maximum keeps the state from going back. With step 1,
    // if 101 ends ok first, next_ is 102 and stays there when 100 follows. If the chip with 100
    // fails instead, its number is skipped.
    next_ = std::max(next_, std::uint64_t{*serial} + static_cast<std::uint64_t>(used) * step_);
    const std::error_code ec = sys::WriteWholeFile(statePath_, SerialStateText(next_));
    return ec ? ec.message() : std::string();
}

}  // namespace kx::cli
