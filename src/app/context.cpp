#include "app/context.h"

#include "app/app_files.h"

namespace mirevo::app {

Result<host::AppContext> build_app_context() {
    host::AppContext context;
    auto& config = context.config;
    config.product_name = "Mirevo";
    config.version = "0.1.2122";
    config.identifier = std::string(kAppIdentifier);
    config.deep_link_schemes = {"mirevo"};

    host::WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    main.title = "Mirevo";
    main.width = 1160;
    main.height = 780;
    main.center = true;
    main.visible = false;
    config.windows.push_back(main);
    return context;
}

}  // namespace mirevo::app
