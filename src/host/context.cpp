/*
 * Finds a request's page asset in one pass over the table, noting index.html on the way as the
 * fallback.
 */
#include "host/context.h"

namespace mirevo::host {

const Asset* find_asset(const std::vector<Asset>& assets, std::string_view path) {
    // "//a.js" becomes "a.js"; "/" becomes empty, which matches no asset below and so gets
    // index.html.
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    const Asset* index = nullptr;
    for (const auto& asset : assets) {
        if (asset.path == path && !path.empty()) return &asset;
        if (asset.path == "index.html") index = &asset;
    }
    return index;
}

}  // namespace mirevo::host
