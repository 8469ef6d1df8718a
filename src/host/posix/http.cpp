// Page-side HTTP on Linux: one request through libcurl.
#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "host/plugins/http_transport.h"

namespace mirevo::host::http_scope {

namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct BodyTarget {
    CURL* easy = nullptr;
    Response* response = nullptr;
    const TransferOptions* options = nullptr;
    bool cut = false;  // the collected body reached its limit
};

size_t collect_body(char* data, size_t size, size_t count, void* out) {
    auto& target = *static_cast<BodyTarget*>(out);
    std::string_view chunk(data, size * count);
    const auto& sink = target.options->body_sink;
    if (sink) {
        long status = 0;
        curl_easy_getinfo(target.easy, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200 && status < 300) {
            target.response->status = status;
            // Any other count than the one offered makes libcurl stop.
            return sink(*target.response, chunk) ? chunk.size() : 0;
        }
    }
    auto& body = target.response->body;
    auto limit = target.options->collected_body_limit;
    if (limit != 0 && body.size() + chunk.size() > limit) {
        body.append(chunk.substr(0, limit - body.size()));
        target.cut = true;
        return 0;
    }
    body.append(chunk);
    return chunk.size();
}

size_t collect_header(char* data, size_t size, size_t count, void* out) {
    add_header_line(*static_cast<std::map<std::string, std::string>*>(out),
                    std::string_view(data, size * count));
    return size * count;
}

// libcurl's TLS library keeps state for each thread that used it (its
// random generators, its error queue) until the thread ends, and its own
// cleanup at the process's end reaches only the thread that runs it. A
// request's thread (a pool's, which may still run when the process ends)
// gives it back once the request is done; the next request makes it afresh.
struct ThreadStateRelease {
    ~ThreadStateRelease() { OPENSSL_thread_stop(); }
};

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

// libcurl sends no agent name unless told to, and none is told.
Result<Response> perform_once(const HttpUrl& url, const std::string& method, const Headers& headers,
                              const std::optional<std::string>& body, std::string_view,
                              Deadline deadline, const TransferOptions& options) {
    global_init();
    ThreadStateRelease release;  // after the transfer's own cleanup
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return make_error("the HTTP client could not start");
    Response response;
    std::unique_ptr<curl_slist, ListDeleter> list;
    for (const auto& [name, value] : headers) {
        auto line = name + ": " + value;
        auto* next = curl_slist_append(list.get(), line.c_str());
        if (!next) return make_error("out of memory");
        (void)list.release();
        list.reset(next);
    }
    CURL* c = easy.get();
    // The URL is already checked and normal: curl sends its path as it is.
    auto text = url.text();
    curl_easy_setopt(c, CURLOPT_URL, text.c_str());
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are checked one by one
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    // 0 would mean no limit: what is left is at least a millisecond.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                     std::max(1L, static_cast<long>(remaining_ms(deadline))));
    if (options.decode_content) {
        curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    } else {
        curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_body);
    BodyTarget target{c, &response, &options};
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &target);
    if (!options.certificate_file.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, options.certificate_file.c_str());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, collect_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &response.headers);
    if (method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (body) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body->c_str());
        if (method == "GET") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "GET");
    }
    auto rc = curl_easy_perform(c);
    if (rc == CURLE_OPERATION_TIMEDOUT) return make_error(std::string(kTimedOut));
    // A body cut at its limit was stopped on purpose: the answer stands.
    bool cut = rc == CURLE_WRITE_ERROR && target.cut;
    if (rc == CURLE_WRITE_ERROR && !cut) return make_error("the transfer was stopped");
    if (rc != CURLE_OK && !cut)
        return make_error(std::string("the request failed: ") + curl_easy_strerror(rc));
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

}  // namespace mirevo::host::http_scope
