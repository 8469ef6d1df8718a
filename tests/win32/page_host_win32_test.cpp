// mirevo.exe as a whole: it serves its pages on the loopback port it is given
// and starts the Edge that the App Paths entry names, over the DevTools pipe.
// Each test gives the program an application data folder of its own through
// the user's shell folders, and a stand-in for Edge (fake-edge/msedge.exe).
//
// <windows.h> must come before the other system headers.
#include <windows.h>

#include <winhttp.h>
#include <winsock2.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/win32/win32_areas.h"
#include "platform/win32/win32_util.h"

namespace mirevo::testing {
namespace {

namespace fs = std::filesystem;
using platform::RegistryHive;
using platform::RegistryValue;

constexpr auto kShellFolders =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr auto kEdgeAppPaths =
    "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

fs::path build_dir() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(path).parent_path();
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Polls every 100 ms, for 30 s at most.
bool eventually(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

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

// mirevo.exe with a roaming application data folder of its own; ended
// when the test ends.
class MirevoRun {
  public:
    MirevoRun() { fs::create_directories(roaming_); }
    ~MirevoRun() {
        if (process_.valid()) {
            TerminateProcess(process_.get(), 0);
            WaitForSingleObject(process_.get(), 10000);
        }
        std::error_code ec;
        fs::remove_all(roaming_, ec);
    }

    void start(const std::wstring& arguments) {
        auto exe = build_dir() / "mirevo.exe";
        std::wstring command = L"\"" + exe.wstring() + L"\" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        ASSERT_TRUE(CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &info));
        CloseHandle(info.hThread);
        process_.reset(info.hProcess);
    }

    bool running() const { return WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }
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
};

TEST(Win32PageHost, ServesItsPagesAndSaysSoWhenNoEdgeIsInstalled) {
    MirevoRun run;
    auto port = free_port();
    run.start(L"--page-port " + std::to_wstring(port));
    std::optional<Answer> index;
    ASSERT_TRUE(eventually([&] {
        index = http_get(port, "/index.html");
        return index || !run.running();
    }));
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
    EXPECT_TRUE(eventually([&] {
        return read_text(run.data_dir() / "debug.log")
                   .find("no browser could be started: Microsoft Edge is not installed") !=
               std::string::npos;
    })) << read_text(run.data_dir() / "debug.log");
    EXPECT_TRUE(run.running());
}

TEST(Win32PageHost, StartsTheEdgeOfAppPathsWithItsProfileAndOneTargetPerWindow) {
    auto fake_edge = build_dir() / "fake-edge" / "msedge.exe";
    ASSERT_TRUE(fs::exists(fake_edge));
    PlantedValue app_paths(RegistryHive::CurrentUser, kEdgeAppPaths, "",
                           RegistryValue::string(fake_edge.string()));
    MirevoRun run;
    auto port = free_port();
    run.start(L"--page-port=" + std::to_wstring(port));
    auto log_path = run.data_dir() / "browser.log";

    // The main window, the pill and the clipboard panel exist from the start.
    // Replies reach Mirevo: it asks for a target's window only after the
    // browser answered the target's creation.
    ASSERT_TRUE(eventually([&] {
        return read_text(log_path).find("window for target-3") != std::string::npos ||
               !run.running();
    })) << read_text(log_path);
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
    EXPECT_TRUE(eventually([&] {
        return read_text(log_path).find("pipe ended") != std::string::npos;
    })) << read_text(log_path);
}

}  // namespace
}  // namespace mirevo::testing
