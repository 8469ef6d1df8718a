#include "platform/sim/sim_named_objects.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#else
#include "platform/win32/win32_areas.h"
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

namespace mirevo::sim {

namespace fs = std::filesystem;

namespace {

// FNV-1a: a short, stable file name for any object name and scope.
std::string name_hash(std::string_view text) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, h >>= 4)
        out[static_cast<std::size_t>(i)] = kHex[h & 0xf];
    return out;
}

}  // namespace

#ifndef _WIN32

namespace {

Error os_error(std::string_view what, int err) {
    return make_error(std::string(what) + ": " +
                      std::error_code(err, std::system_category()).message());
}

Status check_private_dir(const fs::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return os_error(dir.string(), errno);
    if (!S_ISDIR(st.st_mode)) return make_error(dir.string() + " is not a folder");
    if (st.st_uid != ::geteuid()) return make_error(dir.string() + " belongs to another user");
    if ((st.st_mode & 077) != 0) return make_error(dir.string() + " is open to other users");
    return {};
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_;
};

Result<sockaddr_un> socket_address(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const auto& text = path.native();
    if (text.size() >= sizeof addr.sun_path) return make_error("socket path too long: " + text);
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    return addr;
}

bool peer_is_this_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::geteuid();
}

void set_io_timeout(int fd, std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads to the end of the stream; false on an error, a timeout or more than
// the message limit.
bool read_all(int fd, std::string& out) {
    char buffer[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buffer, static_cast<std::size_t>(n));
        if (out.size() > platform::kMaxPipeMessage) return false;
    }
}

constexpr std::chrono::milliseconds kServerIoTimeout{2000};

class SocketPipeServer final : public platform::PipeServer {
  public:
    SocketPipeServer(fs::path path, int listener, int wake_read, int wake_write,
                     platform::NamedObjects::RequestHandler handler)
        : shared_(std::make_shared<Shared>(std::move(path), listener, wake_read, wake_write,
                                           std::move(handler))) {
        thread_ = std::thread([shared = shared_] { serve(*shared); });
    }

    ~SocketPipeServer() override {
        char byte = 1;
        (void)!::write(shared_->wake_write.get(), &byte, 1);
        // The last owner may be the request handler itself (it can hold the
        // last handle of what owns this server); the thread then ends on its
        // own after the handler returns, keeping its state alive.
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }

  private:
    struct Shared {
        Shared(fs::path p, int l, int wr, int ww, platform::NamedObjects::RequestHandler h)
            : path(std::move(p)),
              listener(l),
              wake_read(wr),
              wake_write(ww),
              handler(std::move(h)) {}
        ~Shared() { ::unlink(path.c_str()); }
        fs::path path;
        FileDescriptor listener;
        FileDescriptor wake_read;
        FileDescriptor wake_write;
        platform::NamedObjects::RequestHandler handler;
    };

    static void serve(Shared& shared) {
        for (;;) {
            pollfd fds[2] = {{shared.listener.get(), POLLIN, 0},
                             {shared.wake_read.get(), POLLIN, 0}};
            int rc = ::poll(fds, 2, -1);
            if (rc < 0 && errno == EINTR) continue;
            if (rc < 0 || fds[1].revents != 0) return;
            if ((fds[0].revents & POLLIN) == 0) continue;
            FileDescriptor client(::accept4(shared.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (client.get() < 0) continue;
            // The pipe is only for processes of this user.
            if (!peer_is_this_user(client.get())) continue;
            set_io_timeout(client.get(), kServerIoTimeout);
            std::string request;
            if (!read_all(client.get(), request)) continue;
            (void)write_all(client.get(), shared.handler(std::move(request)));
        }
    }

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace

Result<fs::path> user_runtime_dir() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        fs::path dir(runtime);
        if (auto ok = check_private_dir(dir); !ok) return make_error(ok.error());
        return dir;
    }
    fs::path dir = fs::temp_directory_path() / ("mirevo-" + std::to_string(::geteuid()));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return os_error(dir.string(), errno);
    if (auto ok = check_private_dir(dir); !ok) return make_error(ok.error());
    return dir;
}

Result<fs::path> SimNamedObjects::object_path(std::string_view name,
                                              std::string_view suffix) const {
    auto dir = user_runtime_dir();
    if (!dir) return make_error(dir.error());
    return *dir / ("mirevo-" + name_hash(scope_ + '\n' + std::string(name)) + std::string(suffix));
}

Result<platform::NamedMutex> SimNamedObjects::create_named_mutex(std::string_view name) {
    journal_.record("named.create_mutex " + std::string(name));
    if (auto fault = faults_.check("named.create_mutex")) return *fault;
    auto path = object_path(name, ".lock");
    if (!path) return make_error(path.error());
    int fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return os_error(path->string(), errno);
    // The lock goes with the process: a crashed holder frees the name.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) return platform::NamedMutex{nullptr, true};
        return os_error(path->string(), err);
    }
    auto handle = std::shared_ptr<void>(new int(fd), [](void* p) {
        auto* held = static_cast<int*>(p);
        ::close(*held);
        delete held;
    });
    return platform::NamedMutex{std::move(handle), false};
}

Result<std::unique_ptr<platform::PipeServer>> SimNamedObjects::create_pipe_server(
    std::string_view name, RequestHandler on_request) {
    journal_.record("named.create_pipe_server " + std::string(name));
    if (auto fault = faults_.check("named.create_pipe_server")) return *fault;
    auto path = object_path(name, ".sock");
    if (!path) return make_error(path.error());
    auto addr = socket_address(*path);
    if (!addr) return make_error(addr.error());
    FileDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0) return os_error("socket", errno);
    // Whoever serves this name holds its mutex, so a socket file left here
    // belongs to a process that has ended.
    ::unlink(path->c_str());
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
        return os_error(path->string(), errno);
    }
    ::chmod(path->c_str(), 0600);
    if (::listen(listener.get(), 8) != 0) return os_error("listen", errno);
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) return os_error("pipe", errno);
    std::unique_ptr<platform::PipeServer> server = std::make_unique<SocketPipeServer>(
        *path, listener.release(), wake[0], wake[1], std::move(on_request));
    return server;
}

Result<std::string> SimNamedObjects::call_named_pipe(std::string_view name,
                                                     std::string_view request,
                                                     std::chrono::milliseconds timeout) {
    journal_.record("named.call_pipe " + std::string(name));
    if (auto fault = faults_.check("named.call_pipe")) return *fault;
    auto path = object_path(name, ".sock");
    if (!path) return make_error(path.error());
    auto addr = socket_address(*path);
    if (!addr) return make_error(addr.error());
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.get() < 0) return os_error("socket", errno);
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
            if (!peer_is_this_user(fd.get())) {
                return make_error("the pipe is served by another user");
            }
            set_io_timeout(fd.get(), timeout);
            if (!write_all(fd.get(), request)) return os_error("write", errno);
            ::shutdown(fd.get(), SHUT_WR);
            std::string answer;
            if (!read_all(fd.get(), answer)) return make_error("no answer from the pipe");
            return answer;
        }
        int err = errno;
        // The holder of the name may not be listening yet (it is still
        // starting): wait for it, like WaitNamedPipe.
        if ((err != ENOENT && err != ECONNREFUSED) ||
            std::chrono::steady_clock::now() >= deadline) {
            return os_error(path->string(), err);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

#else

// On Windows the simulated desktop's named objects are the session's real
// ones, their names made unique to the desktop's root.
namespace {

std::string scoped_name(const std::string& scope, std::string_view name) {
    return "mirevo-sim-" + name_hash(scope + '\n' + std::string(name));
}

}  // namespace

SimNamedObjects::SimNamedObjects(std::string scope, Faults& faults, Journal& journal)
    : scope_(std::move(scope)),
      faults_(faults),
      journal_(journal),
      real_(win32::make_named_objects()) {}

SimNamedObjects::~SimNamedObjects() = default;

Result<platform::NamedMutex> SimNamedObjects::create_named_mutex(std::string_view name) {
    journal_.record("named.create_mutex " + std::string(name));
    if (auto fault = faults_.check("named.create_mutex")) return *fault;
    return real_->create_named_mutex(scoped_name(scope_, name));
}

Result<std::unique_ptr<platform::PipeServer>> SimNamedObjects::create_pipe_server(
    std::string_view name, RequestHandler on_request) {
    journal_.record("named.create_pipe_server " + std::string(name));
    if (auto fault = faults_.check("named.create_pipe_server")) return *fault;
    return real_->create_pipe_server(scoped_name(scope_, name), std::move(on_request));
}

Result<std::string> SimNamedObjects::call_named_pipe(std::string_view name,
                                                     std::string_view request,
                                                     std::chrono::milliseconds timeout) {
    journal_.record("named.call_pipe " + std::string(name));
    if (auto fault = faults_.check("named.call_pipe")) return *fault;
    return real_->call_named_pipe(scoped_name(scope_, name), request, timeout);
}

#endif

}  // namespace mirevo::sim
