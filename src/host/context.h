// The application context that the build generates: the configuration, the
// access grants of each window's page, and the embedded page assets.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/window.h"

namespace mirevo::host {

// Whatever the host names or prints on the product's behalf: the framework
// carries no product's names of its own.
struct HostIdentity {
    // The page server's Server header, the HTTP client's agent and the
    // product named in the host's messages.
    std::string product_name;
    // The page port when the product names none; fixed from run to run, since
    // the pages' local storage and IndexedDB belong to their origin.
    std::uint16_t default_page_port = 0;
    // The command-line flag and the environment variable that choose another
    // port, named by the error for a port that is taken.
    std::string page_port_flag;
    std::string page_port_variable;
    // The environment variable that names another browser, named by the
    // error for a browser that is not found.
    std::string browser_variable;
    // The start of the names of the browser's DevTools pipes (Windows).
    std::string pipe_prefix;
    // Put before the names of a page's own window events ("focus-changed").
    std::string window_event_prefix;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string dev_url;        // where a development build loads the main page from
    std::string frontend_dist;  // the built pages, relative to config/
    std::vector<std::string> bundle_icons;
    std::vector<WindowConfig> windows;  // created when the event loop starts
    std::vector<std::string> deep_link_schemes;
    // Build settings of whoever publishes Mirevo; empty in a build without them.
    std::vector<std::string> updater_endpoints;
    std::string updater_public_key;
    std::string updater_install_mode;
};

struct PackageInfo {
    std::string name;
    std::string version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct Grants {
    // Window label -> host commands its page may call.
    std::map<std::string, std::set<std::string>> allowed;
    // URL patterns that page-side HTTP may reach: an origin followed by "/*".
    std::vector<std::string> http_scope;

    bool allows(const std::string& label, const std::string& command) const {
        auto it = allowed.find(label);
        return it != allowed.end() && it->second.count(command) != 0;
    }
};

struct Asset {
    std::string path;        // "index.html", "assets/main.js", ...
    std::string_view bytes;  // compiled into the executable
    std::string content_type;
};

struct AppContext {
    AppConfig config;
    HostIdentity identity;
    PackageInfo package;
    std::string_view default_window_icon;  // 16 x 16 RGBA, for windows without their own
    Grants grants;
    std::vector<Asset> assets;
    // Origins beyond our own that the pages' own networking may reach (the
    // speech engine, the account service); they go into the pages' CSP.
    std::vector<std::string> connect_origins;
};

// The asset served for a request path ("/" and unknown paths answer
// index.html); nullptr only when the table has no index.html either.
const Asset* find_asset(const std::vector<Asset>& assets, std::string_view path);

}  // namespace mirevo::host
