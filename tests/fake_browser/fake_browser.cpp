// A stand-in for the browser in tests: it prints its command line, then
// answers DevTools messages read from descriptor 3 on descriptor 4 (NUL after
// each), printing one line per message it understood. It ends on
// Browser.close or when the pipe closes. Its output is the browser's log.
// With --fake-user-closes=TEXT, the user closes the window of the page whose
// address holds TEXT once the host has set that page up, and the page's
// "leave the page?" prompt goes to the host to answer.
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <io.h>
#define pipe_read _read
#define pipe_write _write
#else
#include <unistd.h>
#define pipe_read read
#define pipe_write write
#endif

namespace {

void reply(const nlohmann::json& message) {
    auto text = message.dump() + std::string(1, '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        auto n = pipe_write(4, text.data() + done, static_cast<unsigned>(text.size() - done));
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::string args = "args:";
    std::string opened_pages;
    constexpr std::string_view kProfileFlag = "--user-data-dir=";
    constexpr std::string_view kUserClosesFlag = "--fake-user-closes=";
    std::string user_closes;
    for (int i = 1; i < argc; ++i) {
        args += std::string(" [") + argv[i] + "]";
        std::string_view arg = argv[i];
        if (arg.substr(0, kUserClosesFlag.size()) == kUserClosesFlag) {
            user_closes = std::string(arg.substr(kUserClosesFlag.size()));
        }
        if (arg.substr(0, kProfileFlag.size()) == kProfileFlag) {
            opened_pages = std::string(arg.substr(kProfileFlag.size())) + "/opened-pages";
        }
    }
    say(args);

    std::string pending;
    char buffer[4096];
    int targets = 0;
    std::map<std::string, std::string> urls;  // target id -> page address, without its fragment
    for (;;) {
        auto n = pipe_read(3, buffer, sizeof(buffer));
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto end = pending.find('\0'); end != std::string::npos; end = pending.find('\0')) {
            auto message = nlohmann::json::parse(pending.substr(0, end), nullptr, false);
            pending.erase(0, end + 1);
            if (!message.is_object()) continue;
            auto id = message.value("id", 0);
            auto method = message.value("method", "");
            nlohmann::json result = nlohmann::json::object();
            if (method == "Target.createTarget") {
                // The page's address without its fragment, which holds the token.
                auto url = message["params"].value("url", "");
                say("open " + url.substr(0, url.find('#')));
                if (!opened_pages.empty()) {
                    if (FILE* file = std::fopen(opened_pages.c_str(), "a")) {
                        std::fprintf(file, "%s\n", url.c_str());
                        std::fclose(file);
                    }
                }
                result["targetId"] = "target-" + std::to_string(++targets);
                urls[result["targetId"]] = url.substr(0, url.find('#'));
            } else if (method == "Browser.getWindowForTarget") {
                say("window for " + message["params"].value("targetId", ""));
                result["windowId"] = targets;
            } else if (method == "Target.attachToTarget") {
                // A session is named after its target.
                result["sessionId"] = "session-" + message["params"].value("targetId", "");
            } else if (method == "Page.addScriptToEvaluateOnNewDocument") {
                auto source = message["params"].value("source", "");
                if (source.find("beforeunload") != std::string::npos) {
                    say("asks before closing: " + urls[message.value("sessionId", "").substr(8)]);
                }
            } else if (method == "Runtime.evaluate") {
                // The host's last step in setting a page up.
                auto session = message.value("sessionId", "");
                auto url = urls[session.substr(8)];
                reply({{"id", id}, {"result", result}});
                if (!user_closes.empty() && url.find(user_closes) != std::string::npos) {
                    user_closes.clear();
                    say("user closes " + url);
                    reply({{"method", "Page.javascriptDialogOpening"},
                           {"sessionId", session},
                           {"params", {{"type", "beforeunload"}, {"url", url}, {"message", ""}}}});
                }
                continue;
            } else if (method == "Page.handleJavaScriptDialog") {
                bool leave = message["params"].value("accept", false);
                auto session = message.value("sessionId", "");
                say(std::string("prompt answered: ") + (leave ? "leave" : "stay"));
                reply({{"id", id}, {"result", result}});
                if (leave) {
                    reply({{"method", "Target.targetDestroyed"},
                           {"params", {{"targetId", session.substr(8)}}}});
                }
                continue;
            } else if (method == "Browser.close") {
                reply({{"id", id}, {"result", result}});
                say("closed");
                return 0;
            }
            reply({{"id", id}, {"result", result}});
        }
    }
    say("pipe ended");
    return 0;
}
