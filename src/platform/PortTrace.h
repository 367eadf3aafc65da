// A per-step timing trace of the serial ports, for finding where the time between a reply and
// the next request goes. Off unless the environment variable KX_TRACE names a file; then every
// port notes, on a monotonic clock, when it handed received bytes to the program, when the
// program handed it a request, and when the request's bytes reached the operating system.
// The notes are kept in memory and written to the file when the program ends, so that tracing
// adds no file writes to the steps it times.
//
// The file holds one note a line: microseconds since the trace began, the channel, the kind
// (r: bytes received and handed on; w: bytes handed to the port; s: of those, the bytes the
// device took at once) and the byte count. bench/trace-summary turns it into turnaround
// figures.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kx {

class PortTrace {
  public:
    enum class Kind : char { Received = 'r', Handed = 'w', Written = 's' };

    // The program's trace, or nullptr when KX_TRACE is not set (the ports then do nothing
    // more than test the pointer).
    static PortTrace* Active();

    explicit PortTrace(std::string path);
    ~PortTrace();  // writes the file
    PortTrace(const PortTrace&) = delete;
    PortTrace& operator=(const PortTrace&) = delete;

    void Note(int channel, Kind kind, std::size_t bytes);
    // Writes the notes taken so far and starts afresh; false when the file cannot be written.
    bool Write();

  private:
    struct Entry {
        std::chrono::steady_clock::time_point at;
        std::uint32_t bytes;
        std::uint8_t channel;
        Kind kind;
    };
    std::string path_;
    std::chrono::steady_clock::time_point start_;
    std::vector<Entry> entries_;
    bool written_ = false;
};

}  // namespace kx
