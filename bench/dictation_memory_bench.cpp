// The backend's memory over a day of dictations: the Linux program on a fresh
// simulated desktop, without a browser, driven the way the pages and the
// user drive it. The user holds Ctrl+Alt on the simulated keyboard; a client
// standing for the main page hears the keys, sets the tray to listening,
// sends the pill its state, its levels and the words as they come, types
// three streamed words and, once the keys are up, the rest of the final;
// one standing for the pill page sizes the pill for each state. The main
// page then records the dictation and hands the clipboard panel its list of
// the newest 100, as it does after every dictation. The program's resident
// size (VmRSS) is read every 25 dictations.
//
//   dictation_memory_bench [path/to/mirevo] [dictations]   (build/mirevo, 300)
//
// A measurement, not a test: it prints the sizes and the growth per 100
// dictations over the first and the last hundred, and fails only when the
// program cannot be driven.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "page_client.h"

extern char** environ;

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using mirevo::testing::ojson;
using mirevo::testing::PageClient;

constexpr std::uint32_t kCtrl = 0x11;
constexpr std::uint32_t kAlt = 0x12;
constexpr int kLevelsPerDictation = 60;  // three seconds of levels at 20 a second
constexpr int kReportEvery = 25;
constexpr std::size_t kPanelDictations = 100;  // the main page's list for the panel
const char* const kWords[] = {"Mirevo", " writes", " Yiddish"};

std::string random_hex(std::size_t bytes) {
    std::random_device random;
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", random() & 0xff);
        out += two;
    }
    return out;
}

std::uint16_t free_port() {
    net::io_context ioc;
    tcp::acceptor acceptor(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

// The program's resident size in KiB, from /proc; 0 when it cannot be read.
long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

class Backend {
  public:
    Backend(const std::string& exe, const std::filesystem::path& root)
        : port_(free_port()), token_(random_hex(32)) {
        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e) {
            if (std::string_view(*e).rfind("MIREVO_", 0) != 0) env_text.emplace_back(*e);
        }
        env_text.push_back("MIREVO_SIM_ROOT=" + root.string());
        env_text.push_back("MIREVO_SIM_CONTROL_TOKEN=" + token_);
        std::vector<std::string> args = {exe, "--no-browser", "--page-port", std::to_string(port_)};
        std::vector<char*> argv;
        std::vector<char*> envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env_text)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        // Its own lines go to a file beside its desktop.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        auto out = (root / "out.log").string();
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        int spawned = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) throw std::runtime_error("cannot start " + exe);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!sim("page_url", {{"label", "main"}})) {
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("the program did not serve within 20 s");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~Backend() {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }

    pid_t pid() const { return pid_; }
    std::uint16_t port() const { return port_; }

    // The value of one sim control command; nullopt when it failed.
    std::optional<ojson> sim(const std::string& cmd, ojson args = ojson::object()) {
        try {
            net::io_context ioc;
            tcp::socket socket(ioc);
            socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));
            http::request<http::string_body> req{http::verb::post, "/sim", 11};
            req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
            req.set(http::field::authorization, "Bearer " + token_);
            req.set(http::field::content_type, "application/json");
            req.body() = ojson{{"cmd", cmd}, {"args", std::move(args)}}.dump();
            req.prepare_payload();
            http::write(socket, req);
            beast::flat_buffer buffer;
            http::response<http::string_body> res;
            http::read(socket, buffer, res);
            auto answer = ojson::parse(res.body(), nullptr, false);
            if (!answer.is_object() || answer.value("ok", false) != true) return std::nullopt;
            return answer["value"];
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    // A client standing for the page of `label`, signed in with its token.
    std::unique_ptr<PageClient> page(const std::string& label) {
        auto url = sim("page_url", {{"label", label}});
        if (!url) throw std::runtime_error("no page address for " + label);
        auto client = PageClient::connect(port_);
        if (!client || !client->hello(mirevo::testing::token_of(url->get<std::string>()))) {
            throw std::runtime_error("the " + label + " page could not connect");
        }
        return client;
    }

  private:
    pid_t pid_ = -1;
    std::uint16_t port_;
    std::string token_;
};

void must(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

void invoke(PageClient& page, const std::string& cmd, ojson args) {
    auto reply = page.invoke(cmd, std::move(args));
    must(reply && (*reply)["ok"] == true, cmd + " failed: " + (reply ? reply->dump() : "no reply"));
}

void emit(PageClient& page, const std::string& event, ojson payload) {
    page.send(ojson{{"type", "emit"}, {"event", event}, {"payload", std::move(payload)}});
}

// One dictation, as the user, the main page and the pill page make it;
// `panel` is the main page's list for the clipboard panel, newest first.
void dictate(Backend& backend, PageClient& main, PageClient& pill, int n, ojson& panel) {
    auto pill_state = [&](const char* state) {
        emit(main, "pill-state", state);
        invoke(pill, "set_pill_visual_state", {{"state", state}});
    };
    must(backend.sim("press_key", {{"vk", kCtrl}}) && backend.sim("press_key", {{"vk", kAlt}}),
         "the keys could not be pressed");
    must(main.next_event("hotkey-down").has_value(), "no hotkey-down");
    invoke(main, "set_tray_state", {{"state", "listening"}});
    pill_state("starting");
    pill_state("listening");
    for (int level = 0; level < kLevelsPerDictation; ++level)
        emit(main, "pill-level", 0.05 * (level % 10));
    std::string text;
    for (const char* word : kWords) {
        emit(main, "pill-delta", word);
        invoke(main, "inject_text", {{"text", word}});
        text += word;
    }
    must(backend.sim("release_key", {{"vk", kAlt}}) && backend.sim("release_key", {{"vk", kCtrl}}),
         "the keys could not be released");
    must(main.next_event("hotkey-up").has_value(), "no hotkey-up");
    pill_state("finishing");
    invoke(main, "inject_text", {{"text", "."}});
    text += ".";
    pill_state("idle");
    invoke(main, "set_tray_state", {{"state", "idle"}});
    // Numbered, as every dictation's words differ.
    text += " (" + std::to_string(n) + ")";
    ojson item{{"id", "dictation-" + std::to_string(n)},
               {"text", text},
               {"created_at", "2025-01-01T00:00:00Z"},
               {"mode", "yiddish"}};
    ojson record = item;
    record["session_id"] = "session-" + std::to_string(n);
    emit(main, "dictation-recorded", record);
    panel.insert(panel.begin(), item);
    if (panel.size() > kPanelDictations) panel.erase(panel.end() - 1);
    emit(main, "clipboard-dictations", panel);
}

}  // namespace

int main(int argc, char** argv) {
    std::string exe = argc > 1 ? argv[1] : "build/mirevo";
    int dictations = argc > 2 ? std::max(1, std::atoi(argv[2])) : 300;
    auto root = std::filesystem::temp_directory_path() / ("mirevo-memory-" + random_hex(8));
    std::filesystem::create_directories(root);
    int code = 0;
    try {
        Backend backend(exe, root);
        auto main_page = backend.page("main");
        auto pill_page = backend.page("pill");
        must(backend.sim("open_app").has_value(), "no program to dictate into");
        ojson panel = ojson::array();
        // One dictation first, so that every pool, thread and page is in use.
        dictate(backend, *main_page, *pill_page, 0, panel);
        std::vector<long> sizes{resident_kib(backend.pid())};
        std::printf("%10s %12s\n", "dictations", "VmRSS KiB");
        std::printf("%10d %12ld\n", 0, sizes.back());
        auto started = std::chrono::steady_clock::now();
        for (int n = 1; n <= dictations; ++n) {
            dictate(backend, *main_page, *pill_page, n, panel);
            if (n % kReportEvery == 0 || n == dictations) {
                sizes.push_back(resident_kib(backend.pid()));
                std::printf("%10d %12ld\n", n, sizes.back());
                std::fflush(stdout);
            }
        }
        auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
        auto pastes = backend.sim("focused_app");
        std::printf("%d dictations in %.0f s; %zu pastes reached the editor\n", dictations,
                    seconds.count(), pastes ? (*pastes)["pastes"].size() : 0);
        // Growth per 100 dictations over the first and the last hundred.
        const std::size_t per_hundred = 100 / kReportEvery;
        if (sizes.size() > 2 * per_hundred) {
            auto mib = [](long kib) { return double(kib) / 1024.0; };
            std::printf("growth, first 100: %+.2f MiB   last 100: %+.2f MiB   all: %+.2f MiB\n",
                        mib(sizes[per_hundred] - sizes[0]),
                        mib(sizes.back() - sizes[sizes.size() - 1 - per_hundred]),
                        mib(sizes.back() - sizes.front()));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        code = 1;
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return code;
}
