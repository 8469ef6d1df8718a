// Page-side HTTP on Windows. The Linux build makes these requests with
// libcurl, which has no Windows build here; until they go through WinHTTP,
// the Windows build allows no URL and so sends nothing anywhere.
#include "host/plugins/http.h"

namespace mirevo::host::http_scope {

bool allows(const std::vector<std::string>&, const std::string&) {
    return false;
}

Result<Response> perform(const std::vector<std::string>&, const Request& request) {
    return make_error("page-side HTTP is not available in this Windows build: " + request.url);
}

}  // namespace mirevo::host::http_scope
