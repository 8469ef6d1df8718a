/*
 * Passes checked web links to the platform shell, and moves a launch URL and a close flag through
 * the shared ShellCells.
 */
#include "app/shell.h"

#include "host/plugins/plugins.h"
#include "host/url.h"

namespace mirevo::app {

bool is_auth_url(std::string_view text) {
    return text.substr(0, kAuthUrlPrefix.size()) == kAuthUrlPrefix;
}

Status open_url(const host::App& app, std::string_view url) {
    auto parsed = host::parse_absolute_url(url);
    bool web = parsed && (parsed->scheme == "https" || parsed->scheme == "http") &&
               parsed->normalized.find("://") == parsed->scheme.size() &&
               parsed->normalized.size() > parsed->scheme.size() + 3;
    if (!web) return make_error("only http and https links can be opened");
    // Opens the normalized text, the same string the checks ran on, not the caller's.
    return app.platform().shell().shell_execute_open(parsed->normalized);
}

void capture_launch_url(const host::App& app, ShellCells& cells) {
    auto* deep_link = app.plugin<host::DeepLinkPlugin>();
    if (!deep_link) return;
    for (const auto& url : deep_link->get_current()) {
        if (!is_auth_url(url)) continue;
        cells.launch_url.set(url);
        return;
    }
}

std::optional<std::string> take_launch_url(ShellCells& cells) {
    return cells.launch_url.exchange(std::nullopt);
}

void set_close_guard(ShellCells& cells, bool on) {
    // Relaxed order is enough because no other data is published through this flag.
    cells.close_guard_flag.store(on, std::memory_order_relaxed);
}

bool close_guard(const ShellCells& cells) {
    return cells.close_guard_flag.load(std::memory_order_relaxed);
}

}  // namespace mirevo::app
