/*
 * Builds the application context from two JSON texts and the assets generated into the program.
 * The texts are parsed first; the helpers then turn the window list, the connect origins and the
 * grants into the host's types. The helpers do not catch anything: a missing key or a wrong type
 * throws from the JSON library, and `build_app_context` turns that into one error result. The
 * caller therefore gets either a complete context or a message, not a half-filled one.
 */
#include "app/context.h"

#include <nlohmann/json.hpp>

#include "app/generated_context.h"
#include "app/host_identity.h"

namespace mirevo::app {

namespace {

using json = nlohmann::json;

// Label and URL are required, and `at` throws without them. Most other fields pass the current
// value of `config` as the fallback, so the defaults stay defined in `WindowConfig` alone.
host::WindowConfig window_config(const json& w) {
    host::WindowConfig config;
    config.label = w.at("label").get<std::string>();
    config.url = w.at("url").get<std::string>();
    config.title = w.value("title", std::string());
    config.width = w.value("width", config.width);
    config.height = w.value("height", config.height);
    config.min_width = w.value("minWidth", 0.0);
    config.min_height = w.value("minHeight", 0.0);
    // Set only when given, so that a missing position stays distinct from a position of 0.
    if (w.contains("x")) config.x = w.at("x").get<std::int32_t>();
    if (w.contains("y")) config.y = w.at("y").get<std::int32_t>();
    config.visible = w.value("visible", config.visible);
    config.center = w.value("center", config.center);
    config.decorations = w.value("decorations", config.decorations);
    config.transparent = w.value("transparent", config.transparent);
    config.shadow = w.value("shadow", config.shadow);
    config.always_on_top = w.value("alwaysOnTop", config.always_on_top);
    config.skip_taskbar = w.value("skipTaskbar", config.skip_taskbar);
    config.focusable = w.value("focusable", config.focusable);
    config.resizable = w.value("resizable", config.resizable);
    return config;
}

// A build setting left empty leaves its entry empty, or only its suffix
// ("/*"): such entries are not part of this build.
std::vector<std::string> present(const json& list) {
    std::vector<std::string> out;
    for (const auto& item : list) {
        auto text = item.get<std::string>();
        if (!text.empty() && text.front() != '/') out.push_back(text);
    }
    return out;
}

// The pages' own networking reaches the engine over WebSocket and HTTP on
// one host, and the account service over HTTPS and its realtime WebSocket.
// An entry of a scheme alone ("wss:") admits that scheme and nothing more.
std::vector<std::string> connect_origins(const json& list) {
    std::vector<std::string> out;
    // Keeps the first occurrence and its place in the list, so an origin that is both listed and
    // derived appears once.
    auto add = [&](std::string origin) {
        for (const auto& seen : out)
            if (seen == origin) return;
        out.push_back(std::move(origin));
    };
    for (const auto& origin : present(list)) {
        add(origin);
        auto colon = origin.find("://");
        if (colon == std::string::npos) continue;
        auto scheme = origin.substr(0, colon);
        auto rest = origin.substr(colon);
        if (scheme == "wss") add("https" + rest);
        if (scheme == "ws") add("http" + rest);
        if (scheme == "https") add("wss" + rest);
    }
    return out;
}

// Resolves each window's set names into one flat collection of commands. A name missing from
// `sets` throws, so a misspelt set stops the start instead of quietly granting less.
host::Grants grants(const json& table) {
    host::Grants grants;
    const auto& sets = table.at("sets");
    for (const auto& [label, set_names] : table.at("windows").items()) {
        // Indexing creates the entry, so a window without sets is still listed, with nothing
        // allowed.
        auto& allowed = grants.allowed[label];
        for (const auto& set_name : set_names) {
            for (const auto& command : sets.at(set_name.get<std::string>()))
                allowed.insert(command.get<std::string>());
        }
    }
    grants.http_scope = present(table.at("httpScope"));
    return grants;
}

}  // namespace

Result<host::AppContext> build_app_context() {
    // With exceptions switched off by the last argument, a syntax error gives a discarded value,
    // which is tested below before anything is read from it.
    auto app_json = json::parse(generated::app_config_json(), nullptr, false);
    auto grants_json = json::parse(generated::grants_json(), nullptr, false);
    if (app_json.is_discarded() || grants_json.is_discarded()) {
        return make_error("the generated configuration is not JSON");
    }
    try {
        host::AppContext context;
        auto& config = context.config;
        config.product_name = app_json.at("productName").get<std::string>();
        config.version = app_json.at("version").get<std::string>();
        config.identifier = app_json.at("identifier").get<std::string>();
        config.dev_url = app_json.at("build").at("devUrl").get<std::string>();
        config.frontend_dist = app_json.at("build").at("frontendDist").get<std::string>();
        config.bundle_icons = app_json.at("bundle").at("icon").get<std::vector<std::string>>();
        for (const auto& w : app_json.at("windows"))
            config.windows.push_back(window_config(w));
        const auto& plugins = app_json.at("plugins");
        config.deep_link_schemes =
            plugins.at("deep-link").at("desktop").at("schemes").get<std::vector<std::string>>();
        const auto& updater = plugins.at("updater");
        // Filtered like the other lists, so a build without an update address ends up with an
        // empty list rather than a blank endpoint.
        config.updater_endpoints = present(updater.at("endpoints"));
        config.updater_public_key = updater.at("pubkey").get<std::string>();
        config.updater_install_mode = updater.at("windows").at("installMode").get<std::string>();
        // Must come after the assignments above, since it is derived from the filled `config`.
        context.identity = host_identity(config);

        const auto& package = app_json.at("package");
        context.package.name = package.at("name").get<std::string>();
        context.package.version = package.at("version").get<std::string>();
        context.package.authors = package.at("authors").get<std::string>();
        context.package.description = package.at("description").get<std::string>();
        context.package.package_name = package.at("packageName").get<std::string>();

        context.default_window_icon = generated::default_window_icon();
        context.connect_origins = connect_origins(app_json.at("security").at("connectOrigins"));
        context.grants = grants(grants_json);
        context.assets = generated::assets();
        return context;
    } catch (const json::exception& e) {
        return make_error(std::string("the generated configuration is incomplete: ") + e.what());
    }
}

}  // namespace mirevo::app
