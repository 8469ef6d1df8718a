// Windows command lines: one text that the started program splits back into
// its arguments (CommandLineToArgvW's rules).
#pragma once

#include <string>
#include <vector>

namespace mirevo::platform {

// One argument, quoted only when it must be, so that it comes back unchanged.
std::string quote_argument(const std::string& arg);

// The program and its arguments as one command line.
std::string command_line_of(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace mirevo::platform
