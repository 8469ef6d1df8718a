// The updater's commands end to end against an https server on 127.0.0.1
// that serves a manifest and installers signed by Debian's minisign: only a
// newer installer whose signature verifies is started, in the passive mode,
// and then the application ends.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/context.h"
#include "app_fixture.h"
#include "host/plugins/plugins.h"
#include "minisign_kit.h"
#include "platform/sim/sim_platform.h"
#include "running_app.h"

namespace mirevo::testing {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = net::ip::tcp;

// A certificate for 127.0.0.1 made now, which the updater under test is told
// to trust in place of the system's.
struct TestCertificate {
    TestCertificate() {
        auto command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
            " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
            " -keyout '" +
            key.string() + "' -out '" + certificate.string() + "' 2>/dev/null";
        if (std::system(command.c_str()) != 0) ADD_FAILURE() << "openssl failed: " << command;
    }
    TempDir dir;
    std::filesystem::path key = dir.path() / "key.pem";
    std::filesystem::path certificate = dir.path() / "certificate.pem";
};

const TestCertificate& test_certificate() {
    static const TestCertificate made;
    return made;
}

// One answer as it goes on the wire. `declared` claims a longer body than
// is sent, and the connection then breaks off.
struct Served {
    int status = 200;
    std::string body;
    std::size_t declared = 0;
    std::string location;  // of a redirect
};

// An https listener on a free loopback port; one connection at a time.
class HttpsServer {
  public:
    using Route = std::function<Served(const std::string& target)>;

    explicit HttpsServer(Route route) : route_(std::move(route)) {
        const auto& tls = test_certificate();
        context_.use_certificate_chain_file(tls.certificate.string());
        context_.use_private_key_file(tls.key.string(), ssl::context::pem);
        acceptor_.open(tcp::v4());
        acceptor_.bind({net::ip::make_address("127.0.0.1"), 0});
        acceptor_.listen();
        accept();
        thread_ = std::thread([this] { ioc_.run(); });
    }
    ~HttpsServer() {
        ioc_.stop();
        thread_.join();
    }

    std::string origin(const std::string& scheme = "https") const {
        return scheme + "://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
    }
    std::vector<std::string> targets() const {
        std::lock_guard lock(mutex_);
        return targets_;
    }

  private:
    void accept() {
        acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
            if (ec) return;
            serve(std::move(socket));
            accept();
        });
    }

    void serve(tcp::socket socket) {
        ssl::stream<tcp::socket> stream(std::move(socket), context_);
        boost::system::error_code ec;
        stream.handshake(ssl::stream_base::server, ec);
        if (ec) return;
        beast::flat_buffer buffer;
        bhttp::request<bhttp::empty_body> request;
        bhttp::read(stream, buffer, request, ec);
        if (ec) return;
        std::string target(request.target());
        {
            std::lock_guard lock(mutex_);
            targets_.push_back(target);
        }
        auto served = route_(target);
        std::string head = "HTTP/1.1 " + std::to_string(served.status) + " X\r\nContent-Length: " +
                           std::to_string(std::max(served.declared, served.body.size())) +
                           (served.location.empty() ? "" : "\r\nLocation: " + served.location) +
                           "\r\nConnection: close\r\n\r\n";
        net::write(stream, net::buffer(head + served.body), ec);
        // A broken-off answer ends without the closing message of TLS.
        if (served.declared <= served.body.size()) SSL_shutdown(stream.native_handle());
        stream.next_layer().close(ec);
    }

    Route route_;
    net::io_context ioc_;
    ssl::context context_{ssl::context::tls_server};
    tcp::acceptor acceptor_{ioc_};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> targets_;
};

std::string manifest(const std::string& version, const std::string& url,
                     const std::string& signature) {
    return R"({"version": ")" + version +
           R"(", "notes": "Faster start.", "pub_date": "2026-12-01T10:00:00Z", "platforms": {)"
           R"("windows-x86_64": {"url": ")" +
           url + R"(", "signature": ")" + signature + R"("}}})";
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Calls a host command as the main page does and waits for its answer.
host::Answer invoke_as_main(host::App& app, const std::string& command, host::json args) {
    auto answered = std::make_shared<std::promise<host::Answer>>();
    auto future = answered->get_future();
    host::Invoke invoke;
    invoke.command = command;
    invoke.args = std::move(args);
    invoke.window_label = "main";
    invoke.reply =
        host::Reply([answered](host::Answer answer) { answered->set_value(std::move(answer)); });
    app.invoke(std::move(invoke));
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << command << " was never answered";
        return {false, nullptr, "no answer"};
    }
    return future.get();
}

// The application with the updater plugin, configured with `endpoint` and
// the kit's key, its event loop running.
struct UpdatingApp {
    explicit UpdatingApp(const std::string& endpoint) {
        sim::SimOptions sim_options;
        sim_options.root = dir.path() / "profile";
        sim = std::make_unique<sim::SimPlatform>(sim_options);
        auto context = app::build_app_context().value();
        context.config.updater_endpoints = {endpoint};
        context.config.updater_public_key = minisign_kit().public_key;
        host::updater::Options options;
        options.download_folder = downloads;
        options.certificate_file = test_certificate().certificate.string();
        std::filesystem::create_directories(downloads);
        host::Builder builder;
        builder.plugin(std::make_unique<host::UpdaterPlugin>(options));
        app.emplace(std::move(builder.build(*sim, std::move(context)).value()));
        events.attach(app->events());
        loop = std::thread([this] {
            app->loop().run();
            loop_ended = true;
        });
    }
    ~UpdatingApp() {
        app->loop().quit();
        loop.join();
        app.reset();
    }

    host::Answer call(const std::string& command, host::json args = host::json::object()) {
        return invoke_as_main(*app, command, std::move(args));
    }

    bool wait_for_loop_end() {
        for (int i = 0; i < 500 && !loop_ended; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return loop_ended;
    }

    std::vector<std::filesystem::path> downloaded_files() const {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(downloads))
            files.push_back(entry.path());
        return files;
    }

    TempDir dir;
    std::filesystem::path downloads = dir.path() / "downloads";
    std::unique_ptr<sim::SimPlatform> sim;
    std::optional<host::App> app;
    EventRecorder events;
    std::atomic<bool> loop_ended = false;
    std::thread loop;
};

constexpr const char* kRunning = "0.1.2122";

// What the server publishes in one case.
struct Publication {
    std::string version = "0.1.2200";
    std::string installer = minisign_kit().installer;
    std::string signature = minisign_kit().signature_base64;
    int installer_status = 200;
    std::size_t declared = 0;  // see Served
    // Where the manifest says the installer is, on the same server; over
    // plain http when `link_over_http`. "/releases/latest" redirects to the
    // installer, "/releases/plain" to the installer over http.
    std::string installer_link = "/downloads/Mirevo-setup.exe";
    bool link_over_http = false;
};

HttpsServer::Route publish(const Publication& publication, const std::string& origin) {
    return [publication, origin](const std::string& target) {
        auto plain_origin = "http" + origin.substr(5);
        if (target == "/downloads/latest.json") {
            auto link =
                (publication.link_over_http ? plain_origin : origin) + publication.installer_link;
            return Served{200, manifest(publication.version, link, publication.signature)};
        }
        if (target == "/releases/latest") {
            return Served{302, {}, 0, "/downloads/Mirevo-setup.exe"};
        }
        if (target == "/releases/plain") {
            return Served{302, {}, 0, plain_origin + "/downloads/Mirevo-setup.exe"};
        }
        if (target == "/downloads/Mirevo-setup.exe") {
            return Served{publication.installer_status,
                          publication.installer_status == 200 ? publication.installer : "missing",
                          publication.declared};
        }
        return Served{404, "missing"};
    };
}

TEST(Updater, InstallsOnlyANewerInstallerWhoseSignatureVerifies) {
    const auto& kit = minisign_kit();
    struct Case {
        const char* name;
        Publication publication;
        bool http_endpoint = false;
        const char* error = "";  // empty: installs
        bool check_finds = true;
        bool installer_fails_to_start = false;
    };
    auto flipped = kit.installer;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x20);
    const Case cases[] = {
        {"good signature", {}},
        {"flipped byte", {.installer = flipped}, false, "does not match the downloaded installer"},
        {"signed by another key",
         {.signature = kit.other_signature_base64},
         false,
         "signed with another key"},
        {"truncated installer",
         {.installer = kit.installer.substr(0, kit.installer.size() / 2)},
         false,
         "does not match the downloaded installer"},
        {"download broken off",
         {.installer = kit.installer.substr(0, kit.installer.size() / 2),
          .declared = kit.installer.size()},
         false,
         "the update installer could not be fetched"},
        {"older version",
         {.version = "0.1.2000"},
         false,
         "the update 0.1.2000 is not newer than the running version 0.1.2122",
         false},
        {"equal version",
         {.version = kRunning},
         false,
         "the update 0.1.2122 is not newer than the running version 0.1.2122",
         false},
        {"http endpoint", {}, true, "the update manifest must be fetched over https", false},
        {"installer behind a redirect", {.installer_link = "/releases/latest"}},
        {"installer over http",
         {.link_over_http = true},
         false,
         "the update installer must be fetched over https, not http://127.0.0.1:"},
        {"installer redirected to http",
         {.installer_link = "/releases/plain"},
         false,
         "the update installer must be fetched over https, not http://127.0.0.1:"},
        {"installer not published yet",
         {.installer_status = 404},
         false,
         "the update installer could not be fetched: HTTP 404"},
        {"installer does not start",
         {},
         false,
         "the update installer could not be started: Access is denied.",
         true,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string origin;
        HttpsServer server(
            [&](const std::string& target) { return publish(c.publication, origin)(target); });
        origin = server.origin();
        UpdatingApp updating(server.origin(c.http_endpoint ? "http" : "https") +
                             "/downloads/latest.json");

        auto found = updating.call("plugin:updater|check");
        if (c.http_endpoint) {
            ASSERT_FALSE(found.ok);
            EXPECT_NE(found.error.find(c.error), std::string::npos) << found.error;
        } else if (c.check_finds) {
            ASSERT_TRUE(found.ok) << found.error;
            EXPECT_EQ(found.value, (host::json{{"version", c.publication.version},
                                               {"currentVersion", kRunning},
                                               {"date", "2026-12-01T10:00:00Z"},
                                               {"body", "Faster start."}}));
        } else {
            ASSERT_TRUE(found.ok) << found.error;
            EXPECT_TRUE(found.value.is_null()) << found.value.dump();
        }

        if (c.installer_fails_to_start) {
            updating.sim->faults().fail("processes.create_process", "Access is denied.");
        }
        auto installed = updating.call("plugin:updater|download_and_install",
                                       {{"version", c.publication.version}});
        auto started = updating.sim->sim_processes().started_by_backend();
        if (*c.error == '\0') {
            ASSERT_TRUE(installed.ok) << installed.error;
            ASSERT_EQ(started.size(), 1u);
            EXPECT_EQ(started[0].arguments, (std::vector<std::string>{"/P", "/R"}));
            std::filesystem::path installer =
                std::u8string(started[0].image_path.begin(), started[0].image_path.end());
            EXPECT_EQ(installer.parent_path(), updating.downloads);
            EXPECT_EQ(read_file(installer), kit.installer);
            EXPECT_TRUE(updating.wait_for_loop_end())
                << "the application goes on after the install";
            auto progress = updating.events.named(std::string(host::kUpdaterProgressEvent));
            ASSERT_FALSE(progress.empty());
            EXPECT_EQ(progress.back().target, "main");
            EXPECT_EQ(progress.back().payload, (host::json{{"downloaded", kit.installer.size()},
                                                           {"total", kit.installer.size()}}));
        } else {
            ASSERT_FALSE(installed.ok);
            EXPECT_NE(installed.error.find(c.error), std::string::npos) << installed.error;
            EXPECT_TRUE(started.empty());
            EXPECT_TRUE(updating.downloaded_files().empty()) << "a failed update is left behind";
            EXPECT_FALSE(updating.loop_ended);
        }
        if (c.http_endpoint) {
            EXPECT_TRUE(server.targets().empty());
        }
    }
}

TEST(Updater, KeepsAVerifiedDownloadUntilInstallRunsItAndRefusesAnyOtherVersion) {
    const auto& kit = minisign_kit();
    std::string origin;
    HttpsServer server([&](const std::string& target) { return publish({}, origin)(target); });
    origin = server.origin();
    UpdatingApp updating(origin + "/downloads/latest.json");

    auto stale = updating.call("plugin:updater|download", {{"version", "0.1.2199"}});
    EXPECT_EQ(stale.error, "the published update is 0.1.2200, not 0.1.2199");
    auto early = updating.call("plugin:updater|install", {{"version", "0.1.2200"}});
    EXPECT_EQ(early.error, "no downloaded update 0.1.2200 to install");
    auto unnamed = updating.call("plugin:updater|download");
    EXPECT_FALSE(unnamed.ok);
    EXPECT_NE(unnamed.error.find("version"), std::string::npos) << unnamed.error;

    // Downloading twice keeps one file.
    for (int i = 0; i < 2; ++i) {
        auto downloaded = updating.call("plugin:updater|download", {{"version", "0.1.2200"}});
        ASSERT_TRUE(downloaded.ok) << downloaded.error;
    }
    ASSERT_EQ(updating.downloaded_files().size(), 1u);
    EXPECT_EQ(read_file(updating.downloaded_files()[0]), kit.installer);
    EXPECT_TRUE(updating.sim->sim_processes().started_by_backend().empty());
    EXPECT_FALSE(updating.loop_ended);

    auto other = updating.call("plugin:updater|install", {{"version", "0.1.2300"}});
    EXPECT_EQ(other.error, "no downloaded update 0.1.2300 to install");
    auto installed = updating.call("plugin:updater|install", {{"version", "0.1.2200"}});
    ASSERT_TRUE(installed.ok) << installed.error;
    auto started = updating.sim->sim_processes().started_by_backend();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].arguments, (std::vector<std::string>{"/P", "/R"}));
    EXPECT_TRUE(updating.wait_for_loop_end());
}

TEST(Updater, TheProductEndsWithCodeZeroOnceTheInstallerHasStarted) {
    std::string origin;
    HttpsServer server([&](const std::string& target) { return publish({}, origin)(target); });
    origin = server.origin();
    TempDir downloads;
    RunningApp product({"mirevo.exe"}, [&](RunningApp& r) {
        r.startup.updater.download_folder = downloads.path();
        r.startup.updater.certificate_file = test_certificate().certificate.string();
        r.startup.build_context = [&] {
            auto context = app::build_app_context();
            context->config.updater_endpoints = {origin + "/downloads/latest.json"};
            context->config.updater_public_key = minisign_kit().public_key;
            return context;
        };
    });
    ASSERT_TRUE(product.started());
    auto found = invoke_as_main(*product.app, "plugin:updater|check", host::json::object());
    ASSERT_TRUE(found.ok) << found.error;
    auto installed = invoke_as_main(*product.app, "plugin:updater|download_and_install",
                                    {{"version", found.value["version"]}});
    ASSERT_TRUE(installed.ok) << installed.error;
    EXPECT_EQ(product.wait_exit(), 0);
    auto started = product.sim->sim_processes().started_by_backend();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].arguments, (std::vector<std::string>{"/P", "/R"}));
}

}  // namespace
}  // namespace mirevo::testing
