#include "platform/command_line.h"

namespace mirevo::platform {

std::string quote_argument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

std::string command_line_of(const std::string& program, const std::vector<std::string>& arguments) {
    std::string line = quote_argument(program);
    // Appended piece by piece: `" " + quote_argument(arg)` makes GCC 12 at -O3
    // warn of an overlapping copy that cannot happen (its bug 105329), and
    // warnings fail the build.
    for (const auto& arg : arguments) {
        line += ' ';
        line += quote_argument(arg);
    }
    return line;
}

}  // namespace mirevo::platform
