/*
 * Settles the page port and the browser choice by reading the environment first and the arguments
 * after it, so that a later source overwrites an earlier one. Both port sources go through the
 * same strict parser, and the first bad port ends the read with an error.
 */
#include "app/page_options.h"

#include <charconv>

#include "app/host_identity.h"

namespace mirevo::app {

namespace {

// The whole text must be digits: from_chars takes no leading space or plus sign, and the end check
// turns down "80x".
std::optional<std::uint16_t> port_number(const std::string& text) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

Result<PageOptions> read_page_options(
    const std::vector<std::string>& args,
    const std::function<std::optional<std::string>(const char*)>& env) {
    const std::string flag = kPagePortFlag;
    PageOptions options{kDefaultPagePort};
    // An empty variable counts as unset.
    if (auto text = env(kPagePortVariable); text && !text->empty()) {
        auto port = port_number(*text);
        if (!port) {
            return make_error(std::string(kPagePortVariable) + " is not a port number: " + *text);
        }
        options.port = *port;
    }
    if (auto text = env("MIREVO_NO_BROWSER"); text && *text == "1") options.start_browser = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::optional<std::string> value;
        if (args[i] == flag) {
            if (i + 1 == args.size()) return make_error(flag + " needs a port number");
            value = args[++i];
        } else if (args[i].rfind(flag + "=", 0) == 0) {
            // A bare "--page-port=" gives an empty value, which is still a value and so fails as a
            // port number.
            value = args[i].substr(flag.size() + 1);
        } else if (args[i] == "--no-browser") {
            options.start_browser = false;
        }
        if (value) {
            auto port = port_number(*value);
            if (!port) return make_error(flag + " is not a port number: " + *value);
            options.port = *port;
        }
    }
    return options;
}

}  // namespace mirevo::app
