// The program's arguments as UTF-8 text.
#pragma once

#include <string>
#include <vector>

namespace kx {

// The arguments after the program name. POSIX systems pass them as the bytes typed (UTF-8);
// Windows passes argv in the ANSI code page, so there they are read again in UTF-16 from the
// process's command line, and a file name in any script survives.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

}  // namespace kx
