// The updater's commands end to end against an https server on 127.0.0.1
// that serves a manifest and installers signed by Debian's minisign: only a
// newer installer signed for that very release is started, in the passive
// mode, and then the application ends. Whatever the server sends, the
// updater reads no body past its bound.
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
        // The address has to stand in subjectAltName, because clients match an IP address against
        // that entry. "-nodes" leaves the key without a passphrase, so the server can load it
        // unattended. The paths are quoted for the shell.
        auto command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
            " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
            " -keyout '" +
            key.string() + "' -out '" + certificate.string() + "' 2>/dev/null";
        // A constructor cannot use ASSERT, so the failure is only recorded here. A server that
        // then loads the missing files throws.
        if (std::system(command.c_str()) != 0) ADD_FAILURE() << "openssl failed: " << command;
    }
    // Must stay ahead of the two paths: members are initialised in the order of their declaration,
    // and both paths are made from this folder before the constructor's body runs openssl.
    TempDir dir;
    std::filesystem::path key = dir.path() / "key.pem";
    std::filesystem::path certificate = dir.path() / "certificate.pem";
};

const TestCertificate& test_certificate() {
    // Made on first use and then shared by the servers and updaters of the whole run, so both
    // sides hold the same certificate and openssl runs once.
    static const TestCertificate made;
    return made;
}

// One answer as it goes on the wire. `declared` claims a longer body than
// is sent, and the connection then breaks off.
struct Served {
    // The routes below fill the first four fields by position, as in Served{302, {}, 0, location},
    // so their order matters.
    int status = 200;
    std::string body;
    // Zero leaves the announced length at what is really sent.
    std::size_t declared = 0;
    std::string location;  // of a redirect
    // After `body`, so many more bytes, made as the client takes them.
    std::uint64_t filler = 0;
    bool has_length = true;  // false: no Content-Length; the body ends with the connection
    std::string encoding;    // its Content-Encoding
};

// More than any answer may be; the updater reads no more than a small part
// of it, and the server sees how much it could hand over.
constexpr std::uint64_t kHugeBody = 512ull << 20;

// A gzip body of about `expanded` zero bytes, some 160 times smaller: one
// block of deflate's fixed codes, a literal zero and then copies of 258
// bytes from one byte back. Its check value is left at zero: a client that
// unpacks it has done the harm before it reaches the trailer.
std::string gzip_bomb(std::uint64_t expanded) {
    // The length is passed because the text holds zero bytes, and a string made from the literal
    // alone would end at the first of them.
    std::string out("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10);
    unsigned pending = 0;
    int count = 0;
    // Fills each byte from its lowest bit upwards. The three header bits 1, 1, 0 and the first
    // five bits of the literal's code, 0, 0, 1, 1, 0, make the byte 0x63; the other three bits of
    // the code begin the next byte.
    auto put_bit = [&](unsigned bit) {
        pending |= bit << count;
        if (++count == 8) {
            out += static_cast<char>(pending);
            pending = 0;
            count = 0;
        }
    };
    // Deflate packs its Huffman codes from their top bit and its other fields from their lowest,
    // hence a second helper on top of put_bit().
    auto put_code = [&](unsigned code, int width) {  // most significant bit first
        for (int i = width - 1; i >= 0; --i)
            put_bit((code >> i) & 1);
    };
    put_bit(1);  // the last block,
    put_bit(1);  // of fixed codes (type 1, least significant bit first)
    put_bit(0);
    put_code(0x30, 8);  // the literal 0
    // Counts the unpacked bytes, starting with the literal, which the first copy needs as its
    // source.
    std::uint64_t made = 1;
    // Each copy costs 13 bits and yields 258 bytes. The loop stops before it would pass
    // `expanded`: for 536870912 it makes 2080895 copies and ends at 536870911 bytes, packed into
    // about 3.4 million.
    for (; made + 258 <= expanded; made += 258) {
        put_code(0xC5, 8);  // length 258
        put_code(0, 5);     // distance 1
    }
    put_code(0, 7);  // end of block
    // The last byte may be only partly filled; its upper bits are then zero.
    if (count != 0) out += static_cast<char>(pending);
    out.append(4, '\0');
    // The trailer ends with the unpacked length modulo 2^32, lowest byte first.
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((made >> (8 * i)) & 0xFF);
    return out;
}

// An https listener on a free loopback port; one connection at a time.
class HttpsServer {
  public:
    // The answer to a request for `target` on the server at `origin`.
    using Route = std::function<Served(const std::string& target, const std::string& origin)>;

    // Port 0 lets the system pick a free port, which origin() reads back later. Once listen() has
    // returned, clients can connect even before the thread runs.
    explicit HttpsServer(Route route) : route_(std::move(route)) {
        const auto& tls = test_certificate();
        context_.use_certificate_chain_file(tls.certificate.string());
        context_.use_private_key_file(tls.key.string(), ssl::context::pem);
        acceptor_.open(tcp::v4());
        acceptor_.bind({net::ip::make_address("127.0.0.1"), 0});
        acceptor_.listen();
        // Has to come before run(), which would return at once if no work were pending. The thread
        // starts last, when everything it uses is set up.
        accept();
        thread_ = std::thread([this] { ioc_.run(); });
    }
    // stop() does not interrupt a handler, so join() waits until a running serve() is done. The
    // tests declare the server before the application, which is therefore destroyed first and no
    // longer holds a connection open.
    ~HttpsServer() {
        ioc_.stop();
        thread_.join();
    }

    // With "http" the address names the same port, although the listener speaks only TLS. It
    // serves the cases in which the updater must refuse the scheme.
    std::string origin(const std::string& scheme = "https") const {
        return scheme + "://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
    }
    std::vector<std::string> targets() const {
        // Returns a copy made under the lock, as the server's thread may append at the same time.
        std::lock_guard lock(mutex_);
        return targets_;
    }
    // The bytes of bodies handed to connections so far: what a client
    // read, and what it left in the buffers on the way when it stopped.
    std::uint64_t body_bytes_sent() const { return body_bytes_sent_; }

  private:
    void accept() {
        acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
            // Without a new accept() the context runs out of work and the thread ends.
            if (ec) return;
            // serve() blocks until its connection is finished, and only then is the next one
            // accepted. A redirect on a new connection therefore waits for the first answer to end
            // or fail.
            serve(std::move(socket));
            accept();
        });
    }

    void serve(tcp::socket socket) {
        ssl::stream<tcp::socket> stream(std::move(socket), context_);
        boost::system::error_code ec;
        stream.handshake(ssl::stream_base::server, ec);
        // A client that rejects the certificate or does not speak TLS ends here and leaves no
        // entry in `targets_`.
        if (ec) return;
        beast::flat_buffer buffer;
        bhttp::request<bhttp::empty_body> request;
        bhttp::read(stream, buffer, request, ec);
        if (ec) return;
        std::string target(request.target());
        {
            // The target is stored before the answer is sent, so a test that has its answer also
            // finds the request in targets(). The lock is released before the route runs.
            std::lock_guard lock(mutex_);
            targets_.push_back(target);
        }
        auto served = route_(target, origin());
        // A download broken off halfway has a body of 350000 bytes and declares 700000, so 700000
        // is announced. Where nothing is declared, body and filler together give the true length.
        auto length = std::max<std::uint64_t>(served.declared, served.body.size() + served.filler);
        std::string head = "HTTP/1.1 " + std::to_string(served.status) + " X\r\n";
        if (served.has_length) head += "Content-Length: " + std::to_string(length) + "\r\n";
        if (!served.location.empty()) head += "Location: " + served.location + "\r\n";
        if (!served.encoding.empty()) head += "Content-Encoding: " + served.encoding + "\r\n";
        // Every answer closes its connection, which also marks the end of a body sent without a
        // length.
        head += "Connection: close\r\n\r\n";
        net::write(stream, net::buffer(head), ec);
        // write() returns the bytes it handed over even when it fails, so a partly sent body is
        // counted as far as it got.
        body_bytes_sent_ += net::write(stream, net::buffer(served.body), ec);
        // One block of 64 KiB is sent again and again, so a body of 512 MiB takes no such memory
        // here.
        const std::string filler(64 * 1024, 'x');
        // Stops at the first failed write, which is how the server notices that the client has
        // hung up.
        for (auto left = served.filler; left > 0 && !ec;) {
            auto piece = std::min<std::uint64_t>(left, filler.size());
            body_bytes_sent_ += net::write(stream, net::buffer(filler.data(), piece), ec);
            left -= piece;
        }
        // The client left early; the socket closes when `stream` goes out of scope.
        if (ec) return;
        // A broken-off answer ends without the closing message of TLS.
        if (served.declared <= served.body.size()) SSL_shutdown(stream.native_handle());
        // After the closing message of TLS, the client can take the end of a body without a length
        // as complete. Where that message was left out, the same close looks like a broken
        // connection.
        stream.next_layer().close(ec);
    }

    Route route_;
    // Declared before the acceptor, which refers to it and has to be destroyed first.
    net::io_context ioc_;
    ssl::context context_{ssl::context::tls_server};
    tcp::acceptor acceptor_{ioc_};
    std::thread thread_;
    // Guards `targets_`, and is mutable so that the const targets() can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> targets_;
    // Atomic because the server's thread adds to it while a test reads it.
    std::atomic<std::uint64_t> body_bytes_sent_ = 0;
};

std::string manifest(const std::string& version, const std::string& url,
                     const std::string& signature, std::optional<std::uint64_t> size) {
    // The values are pasted in without JSON escaping, so they must not hold quotes, backslashes or
    // line breaks. Without a size the member is left out altogether, not written as null.
    return R"({"version": ")" + version +
           R"(", "notes": "Faster start.", "pub_date": "2026-12-01T10:00:00Z", "platforms": {)"
           R"("windows-x86_64": {"url": ")" +
           url + R"(", "signature": ")" + signature + "\"" +
           (size ? ", \"size\": " + std::to_string(*size) : "") + "}}}";
}

std::string read_file(const std::filesystem::path& path) {
    // Binary mode keeps Windows from changing line endings. A file that cannot be opened reads as
    // an empty string, so a comparison with the installer fails instead of throwing.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Calls a host command as the main page does and waits for its answer.
host::Answer invoke_as_main(host::App& app, const std::string& command, host::json args) {
    // Shared with the reply, which may still arrive after the wait below has given up and this
    // function has returned.
    auto answered = std::make_shared<std::promise<host::Answer>>();
    auto future = answered->get_future();
    host::Invoke invoke;
    invoke.command = command;
    invoke.args = std::move(args);
    invoke.window_label = "main";
    invoke.reply =
        host::Reply([answered](host::Answer answer) { answered->set_value(std::move(answer)); });
    app.invoke(std::move(invoke));
    // Without a limit, a command that never answers would hang the whole run. The application's
    // loop runs on another thread, so blocking here does not hold it up.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << command << " was never answered";
        // A failed answer lets the caller's own checks go on as with any refusal.
        return {false, nullptr, "no answer"};
    }
    return future.get();
}

// The version the updating application runs as: its own, so that the
// releases the tests publish stay newer whatever the build's version.
constexpr const char* kRunning = "0.1.2100";

// The application with the updater plugin, configured with `endpoint` and
// the kit's key, running as `kRunning`, its event loop running.
struct UpdatingApp {
    explicit UpdatingApp(const std::string& endpoint,
                         std::uint64_t installer_limit = host::updater::kInstallerLimit) {
        sim::SimOptions sim_options;
        // The simulated platform keeps its files below the temporary folder, apart from those of
        // other cases.
        sim_options.root = dir.path() / "profile";
        sim = std::make_unique<sim::SimPlatform>(sim_options);
        // value() throws if the context cannot be built, which ends the case before any thread
        // exists.
        auto context = app::build_app_context().value();
        context.config.updater_endpoints = {endpoint};
        context.config.updater_public_key = minisign_kit().public_key;
        // Set on the context, so the comparison of versions uses it in place of the build's own:
        // 0.1.2200 is newer than 0.1.2100, and 0.1.2000 is not.
        context.config.version = kRunning;
        host::updater::Options options;
        options.download_folder = downloads;
        options.certificate_file = test_certificate().certificate.string();
        options.installer_limit = installer_limit;
        // downloaded_files() lists this folder even when nothing was fetched, and
        // directory_iterator throws if it is missing.
        std::filesystem::create_directories(downloads);
        host::Builder builder;
        builder.plugin(std::make_unique<host::UpdaterPlugin>(options));
        app.emplace(std::move(builder.build(*sim, std::move(context)).value()));
        // Attached before the loop starts, so the recorder is in place for the first progress
        // event.
        events.attach(app->events());
        // The thread holds `this`, so the object must stay where it is until the destructor has
        // joined it.
        loop = std::thread([this] {
            app->loop().run();
            // Set only after run() has returned, so it means that the loop has really ended, not
            // just that it was asked to.
            loop_ended = true;
        });
    }
    ~UpdatingApp() {
        // Also reached when an install has already ended the loop. The thread uses `app` until it
        // is joined, so the reset has to come last. It is done by hand because `events` would
        // otherwise be destroyed before the application it is attached to.
        app->loop().quit();
        loop.join();
        app.reset();
    }

    host::Answer call(const std::string& command, host::json args = host::json::object()) {
        return invoke_as_main(*app, command, std::move(args));
    }

    bool wait_for_loop_end() {
        // Waits 500 times 10 ms, about five seconds, and less if the loop ends sooner.
        for (int i = 0; i < 500 && !loop_ended; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return loop_ended;
    }

    std::vector<std::filesystem::path> downloaded_files() const {
        // Lists whatever lies in the folder under any name, so a half-written file counts as well.
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(downloads))
            files.push_back(entry.path());
        return files;
    }

    TempDir dir;
    // Built from `dir`, which therefore has to be declared first.
    std::filesystem::path downloads = dir.path() / "downloads";
    std::unique_ptr<sim::SimPlatform> sim;
    std::optional<host::App> app;
    EventRecorder events;
    std::atomic<bool> loop_ended = false;
    std::thread loop;
};

// What the server publishes in one case.
struct Publication {
    // The defaults describe a good release, so a case names only what it changes. Designated
    // initialisers must follow the order of these fields.
    std::string version = minisign_kit().version;
    std::string installer = minisign_kit().installer.bytes;
    std::string signature = minisign_kit().installer.signature_base64;
    // Without a value, the manifest gives no size.
    std::optional<std::uint64_t> size;  // the manifest's
    // The file the manifest's URL names, under /downloads/ (served the
    // installer); under /releases/ a redirect to it, under /plain/ a
    // redirect to it over http.
    std::string installer_link = "/downloads/" + minisign_kit().installer.name;
    bool link_over_http = false;  // the manifest's URL is http
    int installer_status = 200;
    std::size_t declared = 0;  // see Served
    // Answers in place of the ones above, by target.
    std::map<std::string, Served> answers;
};

HttpsServer::Route publish(const Publication& publication) {
    // Holds its own copy of the publication, because the server's thread calls this after
    // publish() has returned.
    return [publication](const std::string& target, const std::string& origin) {
        auto plain_origin = "http" + origin.substr(5);
        auto file = target.substr(target.rfind('/') + 1);
        // Looked up first, so a case can replace the manifest itself as well as the installer.
        if (auto answer = publication.answers.find(target); answer != publication.answers.end()) {
            return answer->second;
        }
        // Has to be tested before the "/downloads/" prefix below, which would match this target
        // too and send the installer.
        if (target == "/downloads/latest.json") {
            auto link =
                (publication.link_over_http ? plain_origin : origin) + publication.installer_link;
            return Served{
                200, manifest(publication.version, link, publication.signature, publication.size)};
        }
        // The location is only a path, so the client stays on the same https origin.
        if (target.starts_with("/releases/")) return Served{302, {}, 0, "/downloads/" + file};
        if (target.starts_with("/plain/")) {
            return Served{302, {}, 0, plain_origin + "/downloads/" + file};
        }
        // Any name below this folder gets the same installer, which lets a case offer the right
        // bytes under a different name.
        if (target.starts_with("/downloads/")) {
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
        // The rows fill these fields by position after the publication, so a new field belongs at
        // the end.
        bool http_endpoint = false;
        const char* error = "";  // empty: installs
        // True for most failing rows too: check reads only the manifest, so a bad signature or a
        // missing installer shows up only on download.
        bool check_finds = true;
        bool installer_fails_to_start = false;
    };
    const auto& installer = kit.installer.bytes;
    auto flipped = installer;
    // Changes one bit in the middle and leaves the length as it was, so only the signature can
    // tell the difference.
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x20);
    const Case cases[] = {
        {"good signature", {}},
        {"flipped byte", {.installer = flipped}, false, "does not match the downloaded installer"},
        {"signed by another key",
         {.signature = kit.other_signature_base64},
         false,
         "signed with another key"},
        {"truncated installer",
         {.installer = installer.substr(0, installer.size() / 2)},
         false,
         "does not match the downloaded installer"},
        {"download broken off",
         {.installer = installer.substr(0, installer.size() / 2), .declared = installer.size()},
         false,
         "the update installer could not be fetched"},
        {"older version",
         {.version = "0.1.2000"},
         false,
         "the update 0.1.2000 is not newer than the running version 0.1.2100",
         false},
        {"equal version",
         {.version = kRunning},
         false,
         "the update 0.1.2100 is not newer than the running version 0.1.2100",
         false},
        {"http endpoint", {}, true, "the update manifest must be fetched over https", false},
        {"installer behind a redirect", {.installer_link = "/releases/" + kit.installer.name}},
        {"legacy signature", {.signature = kit.legacy_signature_base64}},
        {"size given by the manifest", {.size = installer.size()}},
        {"installer over http",
         {.link_over_http = true},
         false,
         "the update installer must be fetched over https, not http://127.0.0.1:"},
        {"installer redirected to http",
         {.installer_link = "/plain/" + kit.installer.name},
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
        // A new server and application for each row, so no download or event carries over.
        HttpsServer server(publish(c.publication));
        UpdatingApp updating(server.origin(c.http_endpoint ? "http" : "https") +
                             "/downloads/latest.json");

        auto found = updating.call("plugin:updater|check");
        if (c.http_endpoint) {
            // A refused address is an error of check itself, whereas a release that is not newer
            // is a successful answer of null.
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

        // Set after check and before the install, so download and verification succeed and only
        // the start of the process fails.
        if (c.installer_fails_to_start) {
            updating.sim->faults().fail("processes.create_process", "Access is denied.");
        }
        // Called even where check found nothing, because the command must refuse an old version on
        // its own.
        auto installed = updating.call("plugin:updater|download_and_install",
                                       {{"version", c.publication.version}});
        auto started = updating.sim->sim_processes().started_by_backend();
        if (*c.error == '\0') {
            ASSERT_TRUE(installed.ok) << installed.error;
            ASSERT_EQ(started.size(), 1u);
            EXPECT_EQ(started[0].arguments, (std::vector<std::string>{"/P", "/R"}));
            // The path arrives as UTF-8 bytes. Passing it as a u8string makes filesystem::path
            // read it so on Windows too, where a plain string would go through the code page.
            std::filesystem::path installer =
                std::u8string(started[0].image_path.begin(), started[0].image_path.end());
            EXPECT_EQ(installer.parent_path(), updating.downloads);
            // Compares the file that was started with the kit's bytes, so what runs is what was
            // signed.
            EXPECT_EQ(read_file(installer), kit.installer.bytes);
            EXPECT_TRUE(updating.wait_for_loop_end())
                << "the application goes on after the install";
            auto progress = updating.events.named(std::string(host::kUpdaterProgressEvent));
            // Checked before back(), which is undefined on an empty list.
            ASSERT_FALSE(progress.empty());
            EXPECT_EQ(progress.back().target, "main");
            EXPECT_EQ(progress.back().payload,
                      (host::json{{"downloaded", kit.installer.bytes.size()},
                                  {"total", kit.installer.bytes.size()}}));
        } else {
            // Each refusal has to leave the application as it was: no process, no file in the
            // folder and the loop still running.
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

// Every way to pass off another file than the one signed for this release,
// and every answer past its bound, is refused with nothing left behind and
// nothing started; of a huge body only a small part ever leaves the server
// (a client that read on would take it all), and the download's own count
// stays within the bound.
TEST(Updater, RunsOnlyTheFileSignedForThisReleaseAndReadsNoBodyPastItsBound) {
    const auto& kit = minisign_kit();
    const auto& new_name = kit.installer.name;
    const std::string manifest_target = "/downloads/latest.json";
    const std::string installer_target = "/downloads/" + new_name;
    // 2097152 bytes, above the installer's 700000, so the good bytes fit and the filler then
    // passes the bound. It spares that case from reading 256 MiB first.
    constexpr std::uint64_t kSmallLimit = 2 << 20;
    struct Case {
        const char* name;
        Publication publication;
        const char* error;
        std::uint64_t installer_limit = host::updater::kInstallerLimit;
    };
    // A length past the bound is refused as announced: 700000 bytes and their filler come to
    // 268435457, one too many. Without a length the bytes must be counted as they arrive. The
    // lowest bound wins: 700000 when the manifest gives that size, 8388608 for a legacy signature,
    // otherwise the installer limit.
    const Case cases[] = {
        {"the older release under its own name",
         {.installer = kit.older_installer.bytes,
          .signature = kit.older_installer.signature_base64,
          .installer_link = "/downloads/" + kit.older_installer.name},
         "the update 0.1.2200 was refused: its address names \"Mirevo-0.1.2000-setup.exe\", not "
         "Mirevo-0.1.2200-setup.exe"},
        {"the older release's bytes and signature under the new name",
         {.installer = kit.older_installer.bytes,
          .signature = kit.older_installer.signature_base64},
         "the update 0.1.2200 was refused: its signature was made for Mirevo-0.1.2000-setup.exe, "
         "not Mirevo-0.1.2200-setup.exe"},
        {"a signed text file under the new name",
         {.installer = kit.text.bytes, .signature = kit.text.signature_base64},
         "the update 0.1.2200 was refused: its signature was made for notes.txt, not "
         "Mirevo-0.1.2200-setup.exe"},
        {"the release under another name",
         {.installer_link = "/downloads/Mirevo-setup.exe"},
         "its address names \"Mirevo-setup.exe\", not Mirevo-0.1.2200-setup.exe"},
        {"a manifest answered 500 with a huge body",
         {.answers = {{manifest_target, {.status = 500, .filler = kHugeBody}}}},
         "the update manifest could not be fetched: HTTP 500"},
        {"a manifest redirected with a huge body to a 404 with a huge body",
         {.answers = {{manifest_target, {.status = 302, .location = "/gone", .filler = kHugeBody}},
                      {"/gone", {.status = 404, .filler = kHugeBody}}}},
         "the update manifest could not be fetched: HTTP 404 from https://127.0.0.1:"},
        {"a manifest past 1 MiB",
         {.answers = {{manifest_target, {.filler = kHugeBody, .has_length = false}}}},
         "is larger than 1 MiB"},
        {"a gzip bomb for a manifest",
         {.answers = {{manifest_target, {.body = gzip_bomb(kHugeBody), .encoding = "gzip"}}}},
         "the update manifest was sent with the content encoding gzip, which the updater does not "
         "unpack"},
        {"an installer answered 500 with a huge body",
         {.answers = {{installer_target, {.status = 500, .filler = kHugeBody}}}},
         "the update installer could not be fetched: HTTP 500"},
        {"a gzip bomb for an installer",
         {.answers = {{installer_target, {.body = gzip_bomb(kHugeBody), .encoding = "gzip"}}}},
         "the update installer was sent with the content encoding gzip"},
        {"an installer said to be past the largest",
         {.answers = {{installer_target,
                       {.body = kit.installer.bytes,
                        .filler =
                            host::updater::kInstallerLimit + 1 - kit.installer.bytes.size()}}}},
         "the update installer is larger than 268435456 bytes, the largest an update may be"},
        {"an installer without a length that goes on past the largest",
         {.answers = {{installer_target,
                       {.body = kit.installer.bytes, .filler = kHugeBody, .has_length = false}}}},
         "the update installer is larger than 2097152 bytes, the largest an update may be",
         kSmallLimit},
        {"an installer that goes on past the size the manifest gives",
         {.size = kit.installer.bytes.size(),
          .answers = {{installer_target,
                       {.body = kit.installer.bytes, .filler = kHugeBody, .has_length = false}}}},
         "the update installer is larger than 700000 bytes, the size the manifest gives"},
        {"an installer shorter than the manifest says",
         {.size = kit.installer.bytes.size() + 1},
         "the update installer is 700000 bytes, not the 700001 the manifest gives"},
        {"a manifest that gives a size past the largest",
         {.size = host::updater::kInstallerLimit + 1},
         "the update installer is 268435457 bytes, more than the 268435456 an update may be"},
        {"a legacy signature over an installer that goes on past its bound",
         {.signature = kit.legacy_signature_base64,
          .answers = {{installer_target,
                       {.body = kit.installer.bytes, .filler = kHugeBody, .has_length = false}}}},
         "the update installer is larger than 8388608 bytes, the most that minisign's legacy "
         "signature form is accepted for"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpsServer server(publish(c.publication));
        UpdatingApp updating(server.origin() + manifest_target, c.installer_limit);

        // Called without a check before it, so the command has to fetch and judge the manifest
        // itself.
        auto installed = updating.call("plugin:updater|download_and_install",
                                       {{"version", c.publication.version}});
        // EXPECT instead of ASSERT, so one failing row does not keep the later ones from running.
        EXPECT_FALSE(installed.ok);
        EXPECT_NE(installed.error.find(c.error), std::string::npos) << installed.error;
        EXPECT_TRUE(updating.sim->sim_processes().started_by_backend().empty());
        EXPECT_TRUE(updating.downloaded_files().empty()) << "a refused update is left behind";
        EXPECT_FALSE(updating.loop_ended);
        // Past what the updater takes, no more than the buffers on the way.
        EXPECT_LT(server.body_bytes_sent(), kHugeBody / 8);
        // The limit on sent bytes above is 67108864, an eighth of the huge body, which leaves room
        // for socket buffers. The progress events must in addition stay within the installer
        // limit, so the count never reports more than may be taken.
        for (const auto& event : updating.events.named(std::string(host::kUpdaterProgressEvent))) {
            EXPECT_LE(event.payload["downloaded"].get<std::uint64_t>(), c.installer_limit);
        }
    }
}

TEST(Updater, KeepsAVerifiedDownloadUntilInstallRunsItAndRefusesAnyOtherVersion) {
    const auto& kit = minisign_kit();
    // An empty publication is the good release 0.1.2200.
    HttpsServer server(publish({}));
    UpdatingApp updating(server.origin() + "/downloads/latest.json");

    // The caller names the version it expects, and a manifest that offers a different one is
    // refused, so a release published in between is not fetched unasked.
    auto stale = updating.call("plugin:updater|download", {{"version", "0.1.2199"}});
    EXPECT_EQ(stale.error, "the published update is 0.1.2200, not 0.1.2199");
    // The refused download before this must not count as one that can be installed.
    auto early = updating.call("plugin:updater|install", {{"version", "0.1.2200"}});
    EXPECT_EQ(early.error, "no downloaded update 0.1.2200 to install");
    // Without a version the command fails and names the missing argument; it does not fall back to
    // the published release.
    auto unnamed = updating.call("plugin:updater|download");
    EXPECT_FALSE(unnamed.ok);
    EXPECT_NE(unnamed.error.find("version"), std::string::npos) << unnamed.error;

    // Downloading twice keeps one file.
    for (int i = 0; i < 2; ++i) {
        auto downloaded = updating.call("plugin:updater|download", {{"version", "0.1.2200"}});
        ASSERT_TRUE(downloaded.ok) << downloaded.error;
    }
    // An ASSERT, because the next line takes the first element.
    ASSERT_EQ(updating.downloaded_files().size(), 1u);
    EXPECT_EQ(read_file(updating.downloaded_files()[0]), kit.installer.bytes);
    // Downloading alone neither starts the installer nor ends the application; both are left to
    // install.
    EXPECT_TRUE(updating.sim->sim_processes().started_by_backend().empty());
    EXPECT_FALSE(updating.loop_ended);

    // The refusal must also leave the kept download in place, since the next call installs it.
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
    HttpsServer server(publish({}));
    // `origin` and `downloads` are captured by reference below, so both are declared before
    // `product` and outlive it.
    auto origin = server.origin();
    TempDir downloads;
    RunningApp product({"mirevo.exe"}, [&](RunningApp& r) {
        // The updater is set up through the product's own startup options here, where UpdatingApp
        // builds the plugin by hand.
        r.startup.updater.download_folder = downloads.path();
        r.startup.updater.certificate_file = test_certificate().certificate.string();
        // Replaces the step that builds the context, so the endpoint, key and version are already
        // in place when the product reads them.
        r.startup.build_context = [&] {
            auto context = app::build_app_context();
            context->config.updater_endpoints = {origin + "/downloads/latest.json"};
            context->config.updater_public_key = minisign_kit().public_key;
            context->config.version = kRunning;
            return context;
        };
    });
    ASSERT_TRUE(product.started());
    auto found = invoke_as_main(*product.app, "plugin:updater|check", host::json::object());
    ASSERT_TRUE(found.ok) << found.error;
    auto installed = invoke_as_main(*product.app, "plugin:updater|download_and_install",
                                    {{"version", found.value["version"]}});
    ASSERT_TRUE(installed.ok) << installed.error;
    // Waits for the whole product to exit, where the other tests only watch the event loop. The
    // answer to the install has arrived by then, so the exit does not cut it off.
    EXPECT_EQ(product.wait_exit(), 0);
    auto started = product.sim->sim_processes().started_by_backend();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].arguments, (std::vector<std::string>{"/P", "/R"}));
}

}  // namespace
}  // namespace mirevo::testing
