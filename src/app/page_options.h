// How this run serves its pages: the page port and whether the host starts
// its own browser, from the command line and the environment.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace mirevo::app {

struct PageOptions {
    std::uint16_t port;
    bool start_browser = true;
};

// `--page-port N` (or `--page-port=N`) wins over MIREVO_PAGE_PORT; `--no-browser`
// or MIREVO_NO_BROWSER=1 serves the pages without starting a browser. A port
// that is not a number from 1 to 65535 is an error that names where it came from.
Result<PageOptions> read_page_options(
    const std::vector<std::string>& args,
    const std::function<std::optional<std::string>(const char*)>& env);

}  // namespace mirevo::app
