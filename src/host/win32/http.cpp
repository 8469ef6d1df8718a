// Page-side HTTP on Windows: one request through WinHTTP. Redirects, proxies'
// automatic logon and cookies are switched off: every redirect comes back to
// the shared code, which checks it against the scope before it is followed.
//
// <windows.h> must come before <winhttp.h>.
#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "host/plugins/http_transport.h"
#include "platform/win32_util.h"

namespace mirevo::host::http_scope {

namespace {

using win32::narrow;
using win32::wide;

Error failure(std::string_view what) {
    DWORD code = GetLastError();
    // Wine's WinHTTP passes on the socket's own code for a wait that ran out.
    if (code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT)
        return make_error(std::string(kTimedOut));
    return make_error("the request failed: " + std::string(what) + " (os error " +
                      std::to_string(code) + ")");
}

struct InternetDeleter {
    void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Internet = std::unique_ptr<void, InternetDeleter>;

void set_dword(HINTERNET handle, DWORD option, DWORD value) {
    // Best effort: an option the system does not know leaves its default.
    (void)WinHttpSetOption(handle, option, &value, sizeof(value));
}

// WinHTTP has no limit for a whole request, only one for each wait: each
// wait gets what is left of the deadline, and a wait ends it at the latest.
DWORD left_ms(Deadline deadline) {
    return static_cast<DWORD>(std::clamp<long long>(remaining_ms(deadline), 1, 0x7FFFFFFF));
}

void limit_waits(HINTERNET handle, Deadline deadline, DWORD most = 0x7FFFFFFF) {
    auto left = static_cast<int>(std::min(left_ms(deadline), most));
    WinHttpSetTimeouts(handle, left, left, left, left);
    // The wait for the answer's head has a limit of its own, which the
    // call above leaves at its default.
    set_dword(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, static_cast<DWORD>(left));
}

}  // namespace

Result<Response> perform_once(const HttpUrl& url, const std::string& method, const Headers& headers,
                              const std::optional<std::string>& body, std::string_view agent,
                              Deadline deadline, const TransferOptions& options) {
    // WinHTTP trusts the system's certificate store only.
    if (!options.certificate_file.empty())
        return make_error("this build cannot trust a certificate file of its own");
    // Windows 8.1 and later read the system's proxy settings themselves.
    auto agent_name = wide(agent);
    Internet session(WinHttpOpen(agent_name.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                 WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
        session.reset(WinHttpOpen(agent_name.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    }
    if (!session) return failure("the HTTP client could not start");
    // Resolve and connect as long as libcurl would; send and receive as WinHTTP does.
    limit_waits(session.get(), deadline, 30000);
    set_dword(session.get(), WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER);
    if (options.decode_content)
        set_dword(session.get(), WINHTTP_OPTION_DECOMPRESSION, WINHTTP_DECOMPRESSION_FLAG_ALL);

    auto host = url.host;
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    Internet connection(WinHttpConnect(session.get(), wide(host).c_str(), url.port, 0));
    if (!connection) return failure("cannot reach " + url.host);
    auto verb = wide(method);
    auto target = wide(url.target());
    Internet request(WinHttpOpenRequest(connection.get(), verb.c_str(), target.c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        url.scheme == "https" ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return failure("cannot open the request");
    limit_waits(request.get(), deadline);
    set_dword(request.get(), WINHTTP_OPTION_DISABLE_FEATURE,
              WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES);
    set_dword(request.get(), WINHTTP_OPTION_AUTOLOGON_POLICY,
              WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH);

    for (const auto& [name, value] : headers) {
        auto line = wide(name) + L": " + wide(value);
        if (!WinHttpAddRequestHeaders(request.get(), line.c_str(), static_cast<DWORD>(line.size()),
                                      WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
            return failure("the header " + name + " was refused");
        }
    }
    if (body && body->size() > 0xFFFFFFFFu) return make_error("the request body is too large");
    auto* data = body ? const_cast<char*>(body->data()) : nullptr;
    auto size = body ? static_cast<DWORD>(body->size()) : 0;
    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, size, size, 0))
        return failure("cannot send to " + url.host);
    limit_waits(request.get(), deadline);
    if (!WinHttpReceiveResponse(request.get(), nullptr))
        return failure("no answer from " + url.host);

    Response response;
    DWORD status = 0, status_size = sizeof(status);
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                             WINHTTP_NO_HEADER_INDEX)) {
        return failure("the answer has no status");
    }
    response.status = static_cast<long>(status);

    DWORD head_size = 0;
    WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        WINHTTP_NO_OUTPUT_BUFFER, &head_size, WINHTTP_NO_HEADER_INDEX);
    if (head_size > 0) {
        std::wstring head(head_size / sizeof(wchar_t) + 1, L'\0');
        if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF,
                                WINHTTP_HEADER_NAME_BY_INDEX, head.data(), &head_size,
                                WINHTTP_NO_HEADER_INDEX)) {
            head.resize(head_size / sizeof(wchar_t));
            auto text = narrow(head);
            std::size_t start = 0;
            while (start < text.size()) {
                auto end = text.find('\n', start);
                if (end == std::string::npos) end = text.size();
                add_header_line(response.headers,
                                std::string_view(text).substr(start, end - start));
                start = end + 1;
            }
        }
    }

    bool to_sink = options.body_sink && response.status >= 200 && response.status < 300;
    auto limit = options.collected_body_limit;
    std::string chunk;
    for (;;) {
        // A body collected up to its limit ends the transfer there.
        if (!to_sink && limit != 0 && response.body.size() >= limit) break;
        // A server that trickles its answer still meets the deadline.
        if (remaining_ms(deadline) == 0) return make_error(std::string(kTimedOut));
        limit_waits(request.get(), deadline);
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request.get(), &available))
            return failure("the answer from " + url.host + " broke off");
        if (available == 0) break;
        if (!to_sink && limit != 0)
            available =
                static_cast<DWORD>(std::min<std::size_t>(available, limit - response.body.size()));
        auto& into = to_sink ? chunk : response.body;
        auto offset = to_sink ? 0 : into.size();
        into.resize(offset + available);
        DWORD read = 0;
        if (!WinHttpReadData(request.get(), into.data() + offset, available, &read))
            return failure("the answer from " + url.host + " broke off");
        into.resize(offset + read);
        if (read == 0) break;
        if (to_sink && !options.body_sink(response, chunk))
            return make_error("the transfer was stopped");
    }
    return response;
}

}  // namespace mirevo::host::http_scope
