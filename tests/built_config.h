// The application configuration as the build embedded it, for tests that
// check what a configured value does without restating the value: a test
// that spells out today's version fails on every release and catches
// nothing.
#pragma once

#include <fstream>
#include <stdexcept>
#include <string>

#include "host/ipc.h"

namespace mirevo::testing {

inline const host::json& built_app_config() {
    static const host::json config = [] {
        std::ifstream file(MIREVO_APP_CONFIG);
        if (!file) throw std::runtime_error(std::string("cannot read ") + MIREVO_APP_CONFIG);
        return host::json::parse(file);
    }();
    return config;
}

// The configured version, identifier and main window.
inline std::string built_version() {
    return built_app_config().at("version");
}
inline std::string built_identifier() {
    return built_app_config().at("identifier");
}
inline const host::json& built_main_window() {
    return built_app_config().at("windows").at(0);
}

}  // namespace mirevo::testing
