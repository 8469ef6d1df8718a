// A stand-in for the browser in tests: it prints its command line, then
// answers DevTools messages read from descriptor 3 on descriptor 4 (NUL after
// each), printing one line per message it understood. It ends on
// Browser.close or when the pipe closes. Its output is the browser's log.
// With --fake-user-closes=TEXT, the user closes the window of the page whose
// address holds TEXT once the host has set that page up, and the page's
// "leave the page?" prompt goes to the host to answer.
// On Windows every page has a real top-level window of this process, titled
// with the page's address until the page sets document.title.
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <future>
#include <thread>
// The Windows C runtime spells these calls with an underscore; the macros let the code below use
// one name on both systems.
#define pipe_read _read
#define pipe_write _write
#else
#include <unistd.h>
#define pipe_read read
#define pipe_write write
#endif

namespace {

// Sends one message with its closing NUL. A pipe may take only part of the bytes, so the loop
// continues from done until all are out. If the write fails the rest is dropped, with no word to
// the caller.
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
    // Output to a file or pipe is buffered in blocks, so without the flush a test could not see a
    // line while this process still runs.
    std::fflush(stdout);
}

#ifdef _WIN32
// The title a script such as `document.title = "..."` gives, if it gives one.
std::optional<std::string> title_set_by(const std::string& expression) {
    // The match is exact, spaces included, and the value must be a double-quoted literal. For
    // document.title = "Hi" the prefix is 17 characters, so begin is 17, at the opening quote, and
    // the closing one is found at 20. The 4 characters between them, quotes included, are then
    // parsed.
    constexpr std::string_view kSet = "document.title = ";
    auto at = expression.find(kSet);
    if (at == std::string::npos) return std::nullopt;
    auto begin = at + kSet.size();
    if (begin >= expression.size() || expression[begin] != '"') return std::nullopt;
    for (auto end = begin + 1; end < expression.size(); ++end) {
        if (expression[end] == '\\') {
            // Steps over the escaped character, so a \" inside the title does not count as its
            // end.
            ++end;
            continue;
        }
        if (expression[end] != '"') continue;
        // With its quotes the literal reads as a JSON string, so the parser undoes the escapes.
        // Parsing is set not to throw: bad text gives a discarded value, which is not a string and
        // ends in nullopt.
        auto title =
            nlohmann::json::parse(expression.substr(begin, end - begin + 1), nullptr, false);
        if (title.is_string()) return title.get<std::string>();
        return std::nullopt;
    }
    return std::nullopt;
}

std::wstring wide(const std::string& text) {
    // The first call only measures, the second fills the buffer. The length is passed explicitly,
    // so no terminator is counted in the result. Empty text gives 0 and an empty string.
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string narrow(const std::wstring& text) {
    // The same two steps as in wide, from UTF-16 back to UTF-8.
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

// The pages' windows live on a thread of their own that pumps their
// messages, as the main thread waits on the pipe.
class PageWindows {
  public:
    // Returns only once the thread has reported its id, which it does after its message queue
    // exists and the window class is registered. Any later open can therefore post to it at once.
    PageWindows() {
        std::promise<DWORD> started;
        auto id = started.get_future();
        thread_ = std::thread([this, &started] { run(started); });
        thread_id_ = id.get();
    }
    ~PageWindows() {
        // WM_QUIT makes GetMessageW return 0, which ends the loop in run so that the join can
        // finish.
        PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
        thread_.join();
    }

    // A window's messages go to the thread that created it, so creation is handed to the pumping
    // thread. The request lives on this stack and only its address is posted; waiting for the
    // handle keeps it alive while the other thread uses it.
    HWND open(const std::string& title, bool shown) {
        Request request{wide(title), shown, {}};
        auto made = request.made.get_future();
        PostThreadMessageW(thread_id_, WM_APP, 0, reinterpret_cast<LPARAM>(&request));
        return made.get();
    }

  private:
    struct Request {
        std::wstring title;
        bool shown;
        std::promise<HWND> made;
    };

    void run(std::promise<DWORD>& started) {
        MSG message;
        // Peeking makes the system create this thread's message queue. Posting to a thread without
        // one fails, so this must come before the id is handed out.
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"FakeBrowserPage";
        RegisterClassExW(&wc);
        started.set_value(GetCurrentThreadId());
        // The test for more than zero stops on WM_QUIT, which gives 0, and on an error, which
        // gives -1.
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            // A message posted to the thread has no window, so DispatchMessageW would not deliver
            // it and it has to be handled here.
            if (message.hwnd == nullptr && message.message == WM_APP) {
                auto* request = reinterpret_cast<Request*>(message.lParam);
                HWND window =
                    CreateWindowExW(WS_EX_APPWINDOW, wc.lpszClassName, request->title.c_str(),
                                    WS_OVERLAPPEDWINDOW | (request->shown ? WS_VISIBLE : 0), 40, 40,
                                    640, 480, nullptr, nullptr, wc.hInstance, nullptr);
                request->made.set_value(window);
                continue;
            }
            DispatchMessageW(&message);
        }
    }

    std::thread thread_;
    DWORD thread_id_ = 0;
};
#endif

}  // namespace

int main(int argc, char** argv) {
    std::string args = "args:";
    std::string opened_pages;
    constexpr std::string_view kProfileFlag = "--user-data-dir=";
    constexpr std::string_view kUserClosesFlag = "--fake-user-closes=";
    std::string user_closes;
    bool odd_messages = false;
    for (int i = 1; i < argc; ++i) {
        // Brackets mark where each argument begins and ends, even if it contains spaces: two
        // arguments give args: [a b] [c].
        args += std::string(" [") + argv[i] + "]";
        std::string_view arg = argv[i];
        // substr stops at the end of a short argument, so one shorter than the flag simply does
        // not match.
        if (arg.substr(0, kUserClosesFlag.size()) == kUserClosesFlag) {
            user_closes = std::string(arg.substr(kUserClosesFlag.size()));
        }
        if (arg == "--fake-odd-messages") odd_messages = true;
        if (arg.substr(0, kProfileFlag.size()) == kProfileFlag) {
            // Stays empty without a profile flag, and then no file of opened pages is written.
            opened_pages = std::string(arg.substr(kProfileFlag.size())) + "/opened-pages";
        }
    }
    say(args);

    // Bytes not yet closed by a NUL. One read may end in the middle of a message or bring several,
    // so the inner loop takes out the finished ones and leaves the rest for the next read.
    std::string pending;
    char buffer[4096];
    int targets = 0;
    std::map<std::string, std::string> urls;  // target id -> page address, without its fragment
#ifdef _WIN32
    PageWindows page_windows;
    std::map<std::string, HWND> windows;  // target id -> its window
#endif
    for (;;) {
        auto n = pipe_read(3, buffer, sizeof(buffer));
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto end = pending.find('\0'); end != std::string::npos; end = pending.find('\0')) {
            auto message = nlohmann::json::parse(pending.substr(0, end), nullptr, false);
            pending.erase(0, end + 1);
            // Text that is not JSON, or is JSON but no object, is skipped without a reply.
            if (!message.is_object()) continue;
            auto id = message.value("id", 0);
            auto method = message.value("method", "");
            nlohmann::json result = nlohmann::json::object();
            if (method == "Target.createTarget") {
                // The page's address without its fragment, which holds the token.
                auto url = message["params"].value("url", "");
                say("open " + url.substr(0, url.find('#')));
                if (!opened_pages.empty()) {
                    // Append mode keeps the pages opened earlier. Unlike the log line, this entry
                    // holds the address with its fragment.
                    if (FILE* file = std::fopen(opened_pages.c_str(), "a")) {
                        std::fprintf(file, "%s\n", url.c_str());
                        std::fclose(file);
                    }
                }
                // Counts from 1, so the first page is target-1; this id is the key of the maps and
                // part of the session name.
                result["targetId"] = "target-" + std::to_string(++targets);
                urls[result["targetId"]] = url.substr(0, url.find('#'));
#ifdef _WIN32
                // A page opened in the background gets a window too, only a hidden one.
                windows[result["targetId"]] = page_windows.open(
                    url.substr(0, url.find('#')), !message["params"].value("background", false));
#endif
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
                // Drops the 8 characters of "session-" to get back to the target: session-target-1
                // becomes target-1, the key under which the address was stored.
                auto url = urls[session.substr(8)];
#ifdef _WIN32
                auto expression = message["params"].value("expression", "");
                if (auto title = title_set_by(expression)) {
                    HWND window = windows[session.substr(8)];
                    std::wstring was(512, L'\0');
                    // The call returns the number of characters copied, and the resize cuts the
                    // 512-character buffer down to the old title.
                    was.resize(static_cast<std::size_t>(
                        GetWindowTextW(window, was.data(), static_cast<int>(was.size()))));
                    // Reading and setting the title both send a message to the window's thread, so
                    // they rely on that thread still pumping. The old title goes back as the
                    // script's result.
                    SetWindowTextW(window, wide(*title).c_str());
                    result["result"] = {{"type", "string"}, {"value", narrow(was)}};
                }
#endif
                // Answered here so that the host has its reply before the prompt event. The
                // continue below then skips the common reply, which would answer the same id
                // twice.
                reply({{"id", id}, {"result", result}});
                if (!user_closes.empty() && url.find(user_closes) != std::string::npos) {
                    // Cleared so that the user closes only one page, however many scripts are
                    // evaluated later.
                    user_closes.clear();
                    say("user closes " + url);
                    if (odd_messages) {
                        // Every known field with a value of the wrong type.
                        for (const char* odd : {
                                 R"({"method":5})",
                                 R"({"id":"1"})",
                                 R"({"id":1e300})",
                                 R"({"id":99999999999})",
                                 R"({"method":"Target.targetDestroyed","params":{"targetId":7}})",
                                 R"({"method":"Page.javascriptDialogOpening","sessionId":{},)"
                                 R"("params":{"type":"beforeunload"}})",
                                 R"({"method":"Page.javascriptDialogOpening","sessionId":"x",)"
                                 R"("params":{"type":[]}})",
                             }) {
                            // These go out before the real prompt, so the host has to get past
                            // them to answer it. As numbers, 99999999999 does not fit 32 bits and
                            // 1e300 does not fit 64.
                            reply(nlohmann::json::parse(odd));
                        }
                    }
                    // An event rather than a reply, so it carries no id; the session tells the
                    // host which page is asking.
                    reply({{"method", "Page.javascriptDialogOpening"},
                           {"sessionId", session},
                           {"params", {{"type", "beforeunload"}, {"url", url}, {"message", ""}}}});
                }
                continue;
            } else if (method == "Page.handleJavaScriptDialog") {
                // An answer without accept counts as staying.
                bool leave = message["params"].value("accept", false);
                auto session = message.value("sessionId", "");
                say(std::string("prompt answered: ") + (leave ? "leave" : "stay"));
                reply({{"id", id}, {"result", result}});
                // Only leaving destroys the target, and the host hears of it after the reply to
                // its own call. If the user stays, no event follows.
                if (leave) {
                    reply({{"method", "Target.targetDestroyed"},
                           {"params", {{"targetId", session.substr(8)}}}});
                }
                continue;
            } else if (method == "Browser.close") {
                // The reply must go out before the return, which ends the process and its side of
                // the pipe.
                reply({{"id", id}, {"result", result}});
                say("closed");
                return 0;
            }
            // Methods not handled above also get an empty result, so a host waiting on their id is
            // not left hanging.
            reply({{"id", id}, {"result", result}});
        }
    }
    // Reached when a read gives nothing or fails, so the log tells a lost pipe from a
    // Browser.close, which prints "closed".
    say("pipe ended");
    return 0;
}
