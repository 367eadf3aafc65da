// The one line a command-line program prints on stderr for a usage error: the reason and where
// the help is, not the whole help, so the reason stays on the screen.
#pragma once

#include <string>
#include <string_view>

namespace kx::sys {

// "kxcli: unknown option --bogus (try kxcli --help)\n"
inline std::string UsageErrorLine(std::string_view program, std::string_view error) {
    std::string line(program);
    line += ": ";
    line += error;
    line += " (try ";
    line += program;
    line += " --help)\n";
    return line;
}

}  // namespace kx::sys
