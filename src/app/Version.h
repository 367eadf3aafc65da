// The program's version, as the About dialog shows it ("Version V1.2") and as --version of
// each program prints it, in the form "NAME (Korvex200QTS) VERSION" that man-page tools read.
#pragma once

#include <string>

namespace kx {

// kxsim, which stands apart from the core, prints the project version of CMakeLists.txt; the
// two must agree.
inline constexpr const char* kProgramVersion = "1.2";

inline std::string VersionLine(const std::string& program) {
    return program + " (Korvex200QTS) " + kProgramVersion + "\n";
}

}  // namespace kx
