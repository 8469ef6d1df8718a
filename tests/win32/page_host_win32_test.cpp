// mirevo.exe as a whole: it serves its pages on the loopback port it is given
// and starts the Edge that the App Paths entry names, over the DevTools pipe.
// Each test gives the program an application data folder of its own through
// the user's shell folders, and a stand-in for Edge (fake-edge/msedge.exe).
//
// <windows.h> must come before the other system headers.
#include <windows.h>

#include <tlhelp32.h>
#include <winhttp.h>
#include <winsock2.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "built_config.h"
#include "platform/win32/win32_areas.h"
#include "platform/win32_util.h"
#include "test_programs.h"
#include "waiting.h"

namespace mirevo::testing {
namespace {

namespace fs = std::filesystem;
using platform::RegistryHive;
using platform::RegistryValue;

constexpr auto kShellFolders =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr auto kEdgeAppPaths =
    "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// How long the program may take to do what a test waits for, and how often
// the test looks.
constexpr std::chrono::seconds kProgramLimit{30};
constexpr std::chrono::milliseconds kProgramPoll{100};

std::uint16_t free_port() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    int size = sizeof(address);
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    closesocket(s);
    return ntohs(address.sin_port);
}

struct Answer {
    DWORD status = 0;
    std::string body;
};

// GET http://127.0.0.1:<port><path>; nullopt when nothing answers.
std::optional<Answer> http_get(std::uint16_t port, const std::string& path) {
    struct Closer {
        void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
    };
    using Internet = std::unique_ptr<void, Closer>;
    Internet session(WinHttpOpen(L"mirevo-test", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                 WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    Internet connection(WinHttpConnect(session.get(), L"127.0.0.1", port, 0));
    Internet request(WinHttpOpenRequest(connection.get(), L"GET", win32::wide(path).c_str(),
                                        nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        0));
    if (!request ||
        !WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, nullptr, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr)) {
        return std::nullopt;
    }
    Answer answer;
    DWORD size = sizeof(answer.status);
    WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &answer.status, &size,
                        WINHTTP_NO_HEADER_INDEX);
    char buffer[8192];
    DWORD read = 0;
    while (WinHttpReadData(request.get(), buffer, sizeof(buffer), &read) && read > 0)
        answer.body.append(buffer, read);
    return answer;
}

// A registry value set for the test and put back as it was afterwards.
class PlantedValue {
  public:
    PlantedValue(RegistryHive hive, std::string key, std::string name, RegistryValue value)
        : hive_(hive), key_(std::move(key)), name_(std::move(name)) {
        auto old = registry_->reg_get_value(hive_, key_, name_);
        if (old.ok()) old_ = *old;
        EXPECT_TRUE(registry_->reg_set_value(hive_, key_, name_, value).ok()) << key_;
    }
    ~PlantedValue() {
        if (old_) {
            (void)registry_->reg_set_value(hive_, key_, name_, *old_);
        } else {
            (void)registry_->reg_delete_value(hive_, key_, name_);
        }
    }

  private:
    std::unique_ptr<platform::Registry> registry_ = win32::make_registry();
    RegistryHive hive_;
    std::string key_, name_;
    std::optional<RegistryValue> old_;
};

// The stand-in for Edge, named by the user's App Paths entry while it lives.
class FakeEdgeInstalled {
  public:
    FakeEdgeInstalled() { EXPECT_TRUE(fs::exists(path())) << path(); }
    static fs::path path() { return built_beside_tests("fake-edge") / "msedge.exe"; }

  private:
    PlantedValue app_paths_{RegistryHive::CurrentUser, kEdgeAppPaths, "",
                            RegistryValue::string(path().string())};
};

// mirevo.exe with a roaming application data folder of its own; ended
// when the test ends.
class MirevoRun {
  public:
    MirevoRun() { fs::create_directories(roaming_); }
    ~MirevoRun() {
        for (auto* process : {&process_, &previous_}) {
            if (!process->valid()) continue;
            TerminateProcess(process->get(), 0);
            WaitForSingleObject(process->get(), 10000);
        }
        std::error_code ec;
        fs::remove_all(roaming_, ec);
    }

    void start(const std::wstring& arguments) {
        auto exe = built_beside_tests("mirevo.exe");
        std::wstring command = L"\"" + exe.wstring() + L"\" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        ASSERT_TRUE(CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &info));
        CloseHandle(info.hThread);
        process_.reset(info.hProcess);
    }

    // Started with `flag` and a free port after it; answers the port.
    std::uint16_t start_on_free_port(const std::wstring& flag) {
        auto port = free_port();
        start(flag + std::to_wstring(port));
        return port;
    }

    // Starts mirevo.exe again with `arguments`, as the user would while it
    // runs; that one's exit code, or STILL_ACTIVE when it did not end in 30 s.
    static DWORD launch_again(const std::wstring& arguments) {
        auto exe = built_beside_tests("mirevo.exe");
        std::wstring command = L"\"" + exe.wstring() + L"\" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            nullptr, &startup, &info)) {
            return STILL_ACTIVE;
        }
        CloseHandle(info.hThread);
        win32::Handle second(info.hProcess);
        DWORD code = STILL_ACTIVE;
        if (WaitForSingleObject(second.get(), 30000) == WAIT_OBJECT_0) {
            GetExitCodeProcess(second.get(), &code);
        } else {
            TerminateProcess(second.get(), 1);
        }
        return code;
    }

    bool running() const { return WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }
    DWORD id() const { return GetProcessId(process_.get()); }
    // Takes over a process the program started, to end it with the test; the
    // one before is kept (and ended too).
    void adopt(HANDLE process) {
        previous_ = std::move(process_);
        process_.reset(process);
    }
    // True once the process before the adopted one ended by itself within
    // 30 s, with `code`.
    bool previous_ended_with(DWORD& code) const {
        if (WaitForSingleObject(previous_.get(), 30000) != WAIT_OBJECT_0) return false;
        return GetExitCodeProcess(previous_.get(), &code) != 0;
    }
    void end() {
        TerminateProcess(process_.get(), 0);
        WaitForSingleObject(process_.get(), 10000);
        process_.reset();
    }
    fs::path data_dir() const { return roaming_ / "ai.tarnvale.mirevo"; }

  private:
    static fs::path fresh_folder() {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        return fs::path(temp) / ("mirevo-page-host-" + std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(GetTickCount64()));
    }

    fs::path roaming_ = fresh_folder();
    // The program finds its folder where Windows keeps the user's roaming data.
    PlantedValue shell_folder_{RegistryHive::CurrentUser, kShellFolders, "AppData",
                               RegistryValue::string(roaming_.string())};
    win32::Handle process_;
    win32::Handle previous_;
};

// The mirevo.exe processes that `parent` started.
std::vector<DWORD> children_named_mirevo(DWORD parent) {
    std::vector<DWORD> found;
    win32::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ParentProcessID == parent && _wcsicmp(entry.szExeFile, L"mirevo.exe") == 0)
            found.push_back(entry.th32ProcessID);
    }
    return found;
}

// The addresses the stand-in for Edge was asked to open, tokens and all.
std::vector<std::string> opened_pages(const fs::path& profile) {
    std::vector<std::string> lines;
    std::ifstream in(profile / "opened-pages");
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

std::vector<std::string> main_page_tokens(const fs::path& profile) {
    std::vector<std::string> tokens;
    constexpr std::string_view kMain = "/index.html#token=";
    for (const auto& line : opened_pages(profile)) {
        if (auto at = line.find(kMain); at != std::string::npos)
            tokens.push_back(line.substr(at + kMain.size()));
    }
    return tokens;
}

// One window's page as the browser runs it: the page WebSocket, said hello
// to with the window's token. Every operation gives up after 10 s.
class PageSocket {
    // A completion handler for the next operation.
    auto done() {
        finished_ = false;
        ok_ = false;
        return [this](boost::beast::error_code ec, auto&&...) {
            finished_ = true;
            ok_ = !ec;
        };
    }

    // Runs the started operation until it completes or 10 s passed; one
    // that did not complete is cancelled by closing the socket.
    bool finish() {
        io_.restart();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!finished_ && std::chrono::steady_clock::now() < deadline) {
            if (io_.run_one_until(deadline) == 0 && io_.stopped()) break;
        }
        if (!finished_) {
            boost::beast::get_lowest_layer(socket_).close();
            io_.restart();
            io_.run_for(std::chrono::seconds(5));
            return false;
        }
        return ok_;
    }

  public:
    using json = nlohmann::json;

    // The server's welcome, or nullopt when it did not welcome the token.
    std::optional<json> hello(std::uint16_t port, const std::string& token) {
        namespace websocket = boost::beast::websocket;
        auto host = "127.0.0.1:" + std::to_string(port);
        socket_.next_layer().async_connect(
            boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), port), done());
        if (!finish()) return std::nullopt;
        socket_.set_option(websocket::stream_base::decorator([host](websocket::request_type& r) {
            r.set(boost::beast::http::field::origin, "http://" + host);
        }));
        socket_.async_handshake(host, "/ipc", done());
        if (!finish()) return std::nullopt;
        if (!send({{"type", "hello"}, {"token", token}})) return std::nullopt;
        return receive();
    }

    bool send(const json& message) {
        text_ = message.dump();
        socket_.async_write(boost::asio::buffer(text_), done());
        return finish();
    }

    // The next frame that is not an event (events reach every page at any
    // time); nullopt when the socket closed or nothing came in time.
    std::optional<json> receive_reply() {
        for (;;) {
            auto frame = receive();
            if (!frame || frame->value("type", "") != "event") return frame;
        }
    }

    // The next frame; nullopt when the socket closed or nothing came in time.
    std::optional<json> receive() {
        buffer_.clear();
        socket_.async_read(buffer_, done());
        if (!finish()) return std::nullopt;
        auto parsed = json::parse(boost::beast::buffers_to_string(buffer_.data()), nullptr, false);
        if (parsed.is_discarded()) return std::nullopt;
        return parsed;
    }

  private:
    boost::asio::io_context io_;
    boost::beast::websocket::stream<boost::beast::tcp_stream> socket_{io_};
    boost::beast::flat_buffer buffer_;
    std::string text_;
    bool finished_ = false;
    bool ok_ = false;
};

TEST(Win32PageHost, ServesItsPagesAndSaysSoWhenNoEdgeIsInstalled) {
    MirevoRun run;
    auto port = run.start_on_free_port(L"--page-port ");
    std::optional<Answer> index;
    ASSERT_TRUE(wait_until(
        [&] {
            index = http_get(port, "/index.html");
            return index || !run.running();
        },
        kProgramLimit, kProgramPoll));
    ASSERT_TRUE(index) << "mirevo.exe ended without serving its pages";
    const fs::path dist = MIREVO_EMBEDDED_DIST;
    int files = 0;
    for (auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        auto rel = entry.path().lexically_relative(dist).generic_string();
        auto answer = http_get(port, "/" + rel);
        ASSERT_TRUE(answer) << rel;
        EXPECT_EQ(answer->status, 200u) << rel;
        EXPECT_EQ(answer->body, read_text(entry.path())) << rel << " differs from its source";
        ++files;
    }
    EXPECT_GT(files, 0);

    // No Edge anywhere in this prefix: the reason is in the log, the pages stay.
    EXPECT_TRUE(wait_until(
        [&] {
            return read_text(run.data_dir() / "debug.log")
                       .find("no browser could be started: Microsoft Edge is not installed") !=
                   std::string::npos;
        },
        kProgramLimit, kProgramPoll))
        << read_text(run.data_dir() / "debug.log");
    EXPECT_TRUE(run.running());
}

TEST(Win32PageHost, StartsTheEdgeOfAppPathsWithItsProfileAndOneTargetPerWindow) {
    FakeEdgeInstalled edge;
    MirevoRun run;
    auto port = run.start_on_free_port(L"--page-port=");
    auto log_path = run.data_dir() / "browser.log";

    // The main window, the pill and the clipboard panel exist from the start.
    // Replies reach Mirevo: it asks for a target's window only after the
    // browser answered the target's creation.
    ASSERT_TRUE(wait_until(
        [&] {
            return read_text(log_path).find("window for target-3") != std::string::npos ||
                   !run.running();
        },
        kProgramLimit, kProgramPoll))
        << read_text(log_path);
    auto log = read_text(log_path);
    auto profile = (run.data_dir() / "browser-profile").string();
    for (const auto& flag :
         {std::string("[--remote-debugging-pipe]"), "[--user-data-dir=" + profile + "]",
          std::string("[--no-first-run]"), std::string("[--no-startup-window]")}) {
        EXPECT_NE(log.find(flag), std::string::npos) << flag << " missing from " << log;
    }
    EXPECT_EQ(log.find("--headless"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_directory(profile));
    for (const char* page : {"index.html", "pill.html", "clipboard.html"}) {
        auto opened = "open http://127.0.0.1:" + std::to_string(port) + "/" + page + "\n";
        auto first = log.find(opened);
        EXPECT_NE(first, std::string::npos) << page << " never opened: " << log;
        EXPECT_EQ(first, log.rfind(opened)) << page << " opened twice: " << log;
    }
    EXPECT_EQ(log.find("target-4"), std::string::npos) << log;
    EXPECT_EQ(log.find('#'), std::string::npos) << "the fake never prints a token";
    EXPECT_NE(read_text(run.data_dir() / "debug.log").find("msedge.exe"), std::string::npos);

    // The pipe's other ends belong to Mirevo alone: when it ends, the
    // browser sees the pipe close.
    run.end();
    EXPECT_TRUE(
        wait_until([&] { return read_text(log_path).find("pipe ended") != std::string::npos; },
                   kProgramLimit, kProgramPoll))
        << read_text(log_path);
}

// The window of the stand-in for Edge that shows `page`: once the host gave
// the page its own title back, the window's title is the page's address.
HWND browser_window_of(const std::string& page) {
    struct Search {
        std::wstring suffix;
        HWND found = nullptr;
    } search{win32::wide("/" + page)};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(data);
            wchar_t name[64] = {};
            GetClassNameW(window, name, 64);
            if (std::wstring(name) != L"FakeBrowserPage") return TRUE;
            wchar_t title[512] = {};
            std::wstring text(title, static_cast<std::size_t>(GetWindowTextW(window, title, 512)));
            if (text.size() < s.suffix.size() ||
                text.compare(text.size() - s.suffix.size(), s.suffix.size(), s.suffix) != 0) {
                return TRUE;
            }
            s.found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// A top-level window of class `window_class` in `process_id` (a shown one
// when `shown`); null when there is none.
HWND window_of(DWORD process_id, const wchar_t* window_class, bool shown) {
    struct Search {
        DWORD process_id;
        const wchar_t* window_class;
        bool shown;
        HWND found = nullptr;
    } search{process_id, window_class, shown};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t name[64] = {};
            GetClassNameW(window, name, 64);
            if (owner == s.process_id && std::wstring(name) == s.window_class &&
                (!s.shown || IsWindowVisible(window))) {
                s.found = window;
            }
            return s.found ? FALSE : TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

TEST(Win32PageHost, TheMainPageRestartsItAsANewProcessThatServesItsPagesAgain) {
    FakeEdgeInstalled edge;
    MirevoRun run;
    auto port = run.start_on_free_port(L"--page-port ");
    auto profile = run.data_dir() / "browser-profile";
    ASSERT_TRUE(wait_until([&] { return opened_pages(profile).size() >= 3 || !run.running(); },
                           kProgramLimit, kProgramPoll));
    auto tokens = main_page_tokens(profile);
    ASSERT_EQ(tokens.size(), 1u) << read_text(profile / "opened-pages");
    auto first = run.id();

    // The clipboard panel may not restart the program; nothing ends.
    {
        std::string clipboard_token;
        for (const auto& line : opened_pages(profile)) {
            if (auto at = line.find("/clipboard.html#token="); at != std::string::npos)
                clipboard_token = line.substr(at + 22);
        }
        PageSocket clipboard;
        auto welcome = clipboard.hello(port, clipboard_token);
        ASSERT_TRUE(welcome);
        EXPECT_EQ((*welcome)["label"], "clipboard");
        ASSERT_TRUE(clipboard.send(
            {{"type", "invoke"}, {"id", 1}, {"cmd", "plugin:process|restart"}, {"args", {}}}));
        auto reply = clipboard.receive_reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ((*reply)["ok"], false) << reply->dump();
    }
    EXPECT_TRUE(run.running());

    PageSocket page;
    auto welcome = page.hello(port, tokens[0]);
    ASSERT_TRUE(welcome) << "the main page's token was not welcomed";
    EXPECT_EQ((*welcome)["label"], "main");
    ASSERT_TRUE(page.send(
        {{"type", "invoke"}, {"id", 1}, {"cmd", "plugin:process|restart"}, {"args", {}}}));

    // The program ends by itself, having started itself again; the new
    // process is ended with the test from the moment it is seen.
    auto take_child = [&] {
        auto children = children_named_mirevo(first);
        if (children.empty()) return false;
        HANDLE child =
            OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                        children[0]);
        if (!child) return false;
        run.adopt(child);
        return true;
    };
    ASSERT_TRUE(wait_until(take_child, kProgramLimit, kProgramPoll))
        << "no new mirevo.exe was started";
    DWORD code = 1;
    ASSERT_TRUE(run.previous_ended_with(code)) << "mirevo.exe did not end after the restart";
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(children_named_mirevo(first).size(), 1u);
    EXPECT_NE(run.id(), first);

    // The new process took over the name and the port: it opened the pages
    // with new tokens, and its server welcomes the new main page.
    ASSERT_TRUE(wait_until([&] { return main_page_tokens(profile).size() >= 2 || !run.running(); },
                           kProgramLimit, kProgramPoll))
        << read_text(profile / "opened-pages");
    tokens = main_page_tokens(profile);
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_NE(tokens[1], tokens[0]);
    PageSocket again;
    welcome = again.hello(port, tokens[1]);
    ASSERT_TRUE(welcome) << "the new process does not serve its pages";
    EXPECT_EQ((*welcome)["label"], "main");
    EXPECT_TRUE(run.running());
    // It restarts only when asked: it runs on alone.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(children_named_mirevo(run.id()).empty());
    EXPECT_TRUE(run.running());
}

TEST(Win32PageHost, TheBrowsersOwnWindowOfEachPageIsShapedAsThatWindowAsks) {
    FakeEdgeInstalled edge;
    MirevoRun run;
    run.start_on_free_port(L"--page-port=");
    struct Case {
        const char* page;
        bool frameless, topmost, no_activate, tool_window, visible;
    };
    // The main window is shown at the start; the pill and the panel wait hidden.
    const Case cases[] = {
        {"index.html", false, false, false, false, true},
        {"pill.html", true, true, true, true, false},
        {"clipboard.html", true, true, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        HWND window = nullptr;
        // Taken in once its one-time title was found and the page's own came back.
        ASSERT_TRUE(wait_until(
            [&] {
                window = browser_window_of(c.page);
                if (!window) return false;
                auto ex = GetWindowLongPtrW(window, GWL_EXSTYLE);
                return c.tool_window == ((ex & WS_EX_TOOLWINDOW) != 0) &&
                       c.visible == (IsWindowVisible(window) != 0);
            },
            kProgramLimit, kProgramPoll))
            << read_text(run.data_dir() / "debug.log");
        auto style = GetWindowLongPtrW(window, GWL_STYLE);
        auto ex = GetWindowLongPtrW(window, GWL_EXSTYLE);
        EXPECT_EQ((style & WS_CAPTION) == 0, c.frameless);
        EXPECT_EQ((ex & WS_EX_TOPMOST) != 0, c.topmost);
        EXPECT_EQ((ex & WS_EX_NOACTIVATE) != 0, c.no_activate);
    }
    // The blank windows the host made before it found the browser's stay hidden.
    EXPECT_EQ(window_of(run.id(), L"MirevoWindow", true), nullptr);
}

// The main page's browser window once the host took it in and showed it.
HWND shown_main_window(const MirevoRun& run) {
    HWND window = nullptr;
    wait_until(
        [&] {
            window = browser_window_of("index.html");
            return (window && IsWindowVisible(window)) || !run.running();
        },
        kProgramLimit, kProgramPoll);
    return window && IsWindowVisible(window) ? window : nullptr;
}

bool operator==(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string text_of(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
           "," + std::to_string(r.bottom);
}

// The display set to another size for a test, and back afterwards.
class DisplayMode {
  public:
    DisplayMode(DWORD width, DWORD height) {
        was_.dmSize = sizeof was_;
        EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &was_);
        DEVMODEW mode{};
        mode.dmSize = sizeof mode;
        mode.dmPelsWidth = width;
        mode.dmPelsHeight = height;
        mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
        EXPECT_EQ(ChangeDisplaySettingsExW(nullptr, &mode, nullptr, 0, nullptr),
                  DISP_CHANGE_SUCCESSFUL)
            << width << "x" << height;
    }
    ~DisplayMode() {
        was_.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
        ChangeDisplaySettingsExW(nullptr, &was_, nullptr, 0, nullptr);
    }

  private:
    DEVMODEW was_{};
};

// A window's outer rectangle and its monitor's work area, as a program
// started now sees them (the display scale is read as a program starts);
// nullopt when the reading program failed.
struct SeenPlace {
    RECT window{};
    RECT work{};
};
std::optional<SeenPlace> place_seen_now(HWND window) {
    auto file = fresh_temp_folder("mirevo-window-reader-") / "place.txt";
    auto exe = built_beside_tests("mirevo_window_reader.exe");
    std::wstring command = L"\"" + exe.wstring() + L"\" " +
                           std::to_wstring(reinterpret_cast<std::uintptr_t>(window)) + L" \"" +
                           file.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
        return std::nullopt;
    }
    CloseHandle(info.hThread);
    win32::Handle reader(info.hProcess);
    DWORD code = 1;
    if (WaitForSingleObject(reader.get(), 30000) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(reader.get(), &code) || code != 0) {
        return std::nullopt;
    }
    SeenPlace seen;
    std::ifstream in(file);
    in >> seen.window.left >> seen.window.top >> seen.window.right >> seen.window.bottom >>
        seen.work.left >> seen.work.top >> seen.work.right >> seen.work.bottom;
    bool read = static_cast<bool>(in);
    in.close();
    remove_folder(file.parent_path());
    if (!read) return std::nullopt;
    return seen;
}

// Wine shows its taskbar once a program puts an icon in the notification
// area, and a program reads the work area as it starts: an icon of the
// test's own keeps the taskbar there before Mirevo starts, as on Windows.
class TaskbarShown {
  public:
    TaskbarShown() {
        platform::IconImage image;
        image.width = image.height = 16;
        image.rgba.assign(16 * 16 * 4, 0xff);
        EXPECT_TRUE(tray_->notify_icon_add({1, image, "test"}).ok());
        EXPECT_TRUE(wait_until(
            [] {
                HWND taskbar = FindWindowW(L"Shell_TrayWnd", nullptr);
                return taskbar && IsWindowVisible(taskbar);
            },
            kProgramLimit, kProgramPoll))
            << "the taskbar never showed";
    }

  private:
    std::unique_ptr<platform::Tray> tray_ = win32::make_tray();
};

TEST(Win32PageHost, TheMainWindowOpensCentredInsideTheWorkAreaAtTheDisplayScale) {
    // scripts/test-windows.sh runs this at the scale 1 and again at 1.5: a
    // program reads the scale as it starts, and one that differs from the
    // desktop's sees the others' windows scaled.
    const double scale = GetDpiForSystem() / 96.0;
    SCOPED_TRACE("at the display scale " + std::to_string(scale));
    TaskbarShown taskbar;
    FakeEdgeInstalled edge;
    // The virtual desktop offers no screen larger than its 1280 x 800; 720
    // is shorter than the window's configured height.
    const double configured_width = built_main_window().at("width");
    const double configured_height = built_main_window().at("height");
    for (auto [width, height] : {std::pair<DWORD, DWORD>{1280, 800}, {1280, 720}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        DisplayMode screen(width, height);
        MirevoRun run;
        run.start_on_free_port(L"--page-port=");
        HWND main = shown_main_window(run);
        ASSERT_NE(main, nullptr) << read_text(run.data_dir() / "debug.log");
        auto seen = place_seen_now(main);
        ASSERT_TRUE(seen);
        const RECT& w = seen->window;
        const RECT& work = seen->work;
        auto shown = text_of(w) + " in the work area " + text_of(work);
        RECT inside{};
        IntersectRect(&inside, &w, &work);
        EXPECT_TRUE(inside == w) << shown;
        // Centred, as large as configured (in logical pixels) where the area
        // has room, else as large as the area.
        EXPECT_LE(std::abs((w.left - work.left) - (work.right - w.right)), 1) << shown;
        EXPECT_LE(std::abs((w.top - work.top) - (work.bottom - w.bottom)), 1) << shown;
        EXPECT_EQ(w.right - w.left,
                  std::min<LONG>(std::lround(configured_width * scale), work.right - work.left))
            << shown;
        EXPECT_EQ(w.bottom - w.top,
                  std::min<LONG>(std::lround(configured_height * scale), work.bottom - work.top))
            << shown;
    }
}

// What the shell sends the tray window for a mouse event on the first icon
// (the version 4 layout: the event and the icon in lParam, the cursor in wParam).
void tell_tray(HWND tray, UINT event) {
    SendMessageW(tray, WM_APP + 1, MAKEWPARAM(20, 780), MAKELPARAM(event, 1));
}

TEST(Win32PageHost, TheMainWindowTheUserMinimizedComesBackInFrontEachWayItIsOpened) {
    FakeEdgeInstalled edge;
    MirevoRun run;
    const std::wstring arguments = L"--page-port=" + std::to_wstring(free_port());
    run.start(arguments);
    HWND main = shown_main_window(run);
    ASSERT_NE(main, nullptr) << read_text(run.data_dir() / "debug.log");
    HWND tray = nullptr;
    ASSERT_TRUE(wait_until(
        [&] { return (tray = window_of(run.id(), L"MirevoTrayWindow", false)) != nullptr; },
        kProgramLimit, kProgramPoll));
    RECT place{};
    GetWindowRect(main, &place);

    struct Way {
        const char* name;
        std::function<void()> open;
    };
    const Way ways[] = {
        {"a click on the tray icon",
         [&] {
             tell_tray(tray, WM_LBUTTONDOWN);
             tell_tray(tray, WM_LBUTTONUP);
         }},
        {"Open Mirevo, the first item of the tray menu",
         [&] {
             tell_tray(tray, WM_RBUTTONUP);
             ASSERT_TRUE(wait_until([] { return FindWindowW(L"#32768", nullptr) != nullptr; },
                                    kProgramLimit, kProgramPoll))
                 << "the tray menu never showed";
             // The menu's loop reads the keys from the tray thread's queue.
             PostMessageW(tray, WM_KEYDOWN, VK_DOWN, 0);
             PostMessageW(tray, WM_KEYDOWN, VK_RETURN, 0);
         }},
        {"a second launch", [&] { EXPECT_EQ(MirevoRun::launch_again(arguments), 0u); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        // The window's minimize button: the system command reaching the window.
        PostMessageW(main, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        ASSERT_TRUE(wait_until([&] { return IsIconic(main) != 0; }, kProgramLimit, kProgramPoll));
        way.open();
        EXPECT_TRUE(wait_until(
            [&] {
                return !IsIconic(main) && IsWindowVisible(main) && GetForegroundWindow() == main;
            },
            kProgramLimit, kProgramPoll))
            << "minimized " << IsIconic(main) << ", in front " << (GetForegroundWindow() == main);
        RECT rect{};
        GetWindowRect(main, &rect);
        EXPECT_TRUE(rect == place) << text_of(rect) << " is not " << text_of(place);
    }
    // Where the system parked the minimized window is never remembered.
    auto saved = nlohmann::json::parse(read_text(run.data_dir() / "main-pos.json"), nullptr, false);
    if (!saved.is_discarded()) {
        for (const auto& [monitor, at] : saved.items()) {
            EXPECT_EQ(at.value("x", 0), place.left) << monitor;
            EXPECT_EQ(at.value("y", 0), place.top) << monitor;
        }
    }
    EXPECT_TRUE(run.running());
}

}  // namespace
}  // namespace mirevo::testing
