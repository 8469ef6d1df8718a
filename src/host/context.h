// The application context that the build generates: the configuration, the
// access grants of each window's page, and the embedded page assets.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/window.h"

namespace mirevo::host {

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;  // created when the event loop starts
    std::vector<std::string> deep_link_schemes;
    std::string updater_endpoint;
    std::string updater_public_key;
};

struct Grants {
    // Window label -> host commands its page may call.
    std::map<std::string, std::set<std::string>> allowed;
    // URL patterns that page-side HTTP may reach.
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
    Grants grants;
    std::vector<Asset> assets;
};

}  // namespace mirevo::host
