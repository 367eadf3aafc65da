// Helpers shared by the object-file tests: a scratch folder, file I/O, random sparse data and
// a byte-by-byte view of what a file holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "image/ObjectFile.h"

namespace objtest {

class ScratchDir {
  public:
    ScratchDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("kxobj-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Address -> byte, later segments overwriting earlier ones, as a load would leave it.
using ByteMap = std::map<std::uint32_t, std::uint8_t>;

inline ByteMap Bytes(const kx::obj::ObjectData& d) {
    ByteMap m;
    for (const auto& s : d.segments) {
        const auto data = d.Data(s);
        for (std::uint32_t i = 0; i < s.length; ++i) m[s.address + i] = data[i];
    }
    return m;
}

// Random segments of random bytes below limit, none overlapping, in random order; about
// half of them straddle a 64 KiB boundary.
inline kx::obj::ObjectData RandomSparse(std::mt19937& rng, std::uint32_t limit, int segments,
                                        std::uint32_t maxLength = 700) {
    kx::obj::ObjectData d;
    ByteMap taken;
    std::uniform_int_distribution<std::uint32_t> len(1, maxLength);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int k = 0; k < segments; ++k) {
        const std::uint32_t n = len(rng);
        std::uint32_t a;
        if (k % 2 == 0 && limit > 0x20000) {
            const std::uint32_t boundary =
                std::uniform_int_distribution<std::uint32_t>(1, limit / 0x10000 - 1)(rng) << 16;
            a = boundary - std::uniform_int_distribution<std::uint32_t>(1, n)(rng);
        } else {
            a = std::uniform_int_distribution<std::uint32_t>(0, limit - n)(rng);
        }
        bool clash = false;
        for (std::uint32_t i = 0; i < n && !clash; ++i) clash = taken.count(a + i) > 0;
        if (clash) continue;
        std::vector<std::uint8_t> bytes(n);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(byte(rng));
        for (std::uint32_t i = 0; i < n; ++i) taken[a + i] = bytes[i];
        d.Add(a, bytes);
    }
    return d;
}

}  // namespace objtest
