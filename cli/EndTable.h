// What kxcli prints for people besides the log: the port list with the channel each port is
// bound to, and the table per channel at the end of a run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kx::cli {

// Port names in the order a person expects: runs of digits compare by their value, so
// /dev/ttyUSB2 comes before /dev/ttyUSB10 and COM9 before COM10; the rest as text.
bool NaturalLess(const std::string& a, const std::string& b);

// One line per port, in NaturalLess order: the port, a tab, and "channel N" for the channel
// it is bound to (several when a port is bound to several) or "not bound". boundTo[c - 1] is
// channel c's port name (empty: none).
std::vector<std::string> PortLines(const std::vector<std::string>& ports,
                                   const std::vector<std::string>& boundTo);

struct EndRow {
    int channel = 0;
    std::string port;
    std::string unit;
    std::string operation;
    std::string result;  // "ok", "failed", "timeout" ... as in the summary
    std::uint64_t ok = 0;
    std::uint64_t ng = 0;
};

// The table: a blank line, the header and one line per row, in fixed columns. With colour,
// a result other than "ok" is red and "ok" green (the padding stays outside the colour, so
// the columns line up as without it).
std::string EndTable(const std::vector<EndRow>& rows, bool colour);

}  // namespace kx::cli
