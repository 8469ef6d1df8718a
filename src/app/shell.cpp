#include "app/shell.h"

#include <mutex>

#include "app/shell_cells.h"
#include "host/plugins/plugins.h"
#include "host/url.h"

namespace mirevo::app {

namespace {

struct LaunchUrlCell {
    std::mutex mutex;
    std::optional<std::string> url;
};

}  // namespace

bool is_auth_url(std::string_view text) {
    return text.substr(0, kAuthUrlPrefix.size()) == kAuthUrlPrefix;
}

Status open_url(const host::App& app, std::string_view url) {
    auto parsed = host::parse_absolute_url(url);
    bool web = parsed && (parsed->scheme == "https" || parsed->scheme == "http") &&
               parsed->normalized.find("://") == parsed->scheme.size() &&
               parsed->normalized.size() > parsed->scheme.size() + 3;
    if (!web) return make_error("only http and https links can be opened");
    return app.platform().shell().shell_execute_open(parsed->normalized);
}

void capture_launch_url(const host::App& app) {
    auto* deep_link = app.plugin<host::DeepLinkPlugin>();
    if (!deep_link) return;
    for (const auto& url : deep_link->get_current()) {
        if (!is_auth_url(url)) continue;
        auto& cell = app.state<LaunchUrlCell>();
        std::lock_guard lock(cell.mutex);
        cell.url = url;
        return;
    }
}

std::optional<std::string> take_launch_url(const host::App& app) {
    auto& cell = app.state<LaunchUrlCell>();
    std::lock_guard lock(cell.mutex);
    return std::exchange(cell.url, std::nullopt);
}

void set_close_guard(const host::App& app, bool on) {
    shell_cells(app).close_guard_flag.store(on, std::memory_order_relaxed);
}

bool close_guard(const host::App& app) {
    return shell_cells(app).close_guard_flag.load(std::memory_order_relaxed);
}

}  // namespace mirevo::app
