#include "platform/PortTrace.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kx {

PortTrace* PortTrace::Active() {
    static const std::unique_ptr<PortTrace> trace = []() -> std::unique_ptr<PortTrace> {
        const char* path = std::getenv("KX_TRACE");
        if (path == nullptr || *path == '\0') return nullptr;
        return std::make_unique<PortTrace>(path);
    }();
    return trace.get();
}

PortTrace::PortTrace(std::string path)
    : path_(std::move(path)), start_(std::chrono::steady_clock::now()) {
    // A programming run of eight channels takes a few thousand notes; growing the store in
    // the middle of a step would be timed with it.
    entries_.reserve(1 << 16);
}

PortTrace::~PortTrace() {
    if (!Write()) std::fprintf(stderr, "KX_TRACE: cannot write %s\n", path_.c_str());
}

void PortTrace::Note(int channel, Kind kind, std::size_t bytes) {
    entries_.push_back({std::chrono::steady_clock::now(), static_cast<std::uint32_t>(bytes),
                        static_cast<std::uint8_t>(channel), kind});
}

bool PortTrace::Write() {
    // The first write of the run replaces an older file, later ones add to it.
    std::FILE* file = std::fopen(path_.c_str(), written_ ? "a" : "w");
    if (file == nullptr) return false;
    written_ = true;
    for (const Entry& e : entries_) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(e.at - start_);
        std::fprintf(file, "%lld %u %c %u\n", static_cast<long long>(us.count()),
                     static_cast<unsigned>(e.channel), static_cast<char>(e.kind),
                     static_cast<unsigned>(e.bytes));
    }
    entries_.clear();
    return std::fclose(file) == 0;
}

}  // namespace kx
