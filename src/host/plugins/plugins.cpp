#include "host/plugins/plugins.h"

namespace mirevo::host {

Status SingleInstancePlugin::initialize(App&) {
    return {};
}

void SingleInstancePlugin::deliver_second_launch(App& app, std::vector<std::string> args,
                                                 std::string cwd) {
    Callback callback = callback_;
    app.loop().post([app, callback, args = std::move(args), cwd = std::move(cwd)]() mutable {
        if (callback) callback(app, std::move(args), std::move(cwd));
    });
}

Status DeepLinkPlugin::initialize(App&) {
    return {};
}
Status AutostartPlugin::initialize(App&) {
    return {};
}
Status UpdaterPlugin::initialize(App&) {
    return {};
}
Status ProcessPlugin::initialize(App&) {
    return {};
}
Status HttpPlugin::initialize(App&) {
    return {};
}

}  // namespace mirevo::host
