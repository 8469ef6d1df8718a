/*
 * Gives the processes of one user named mutexes and request/answer pipes, built twice behind the
 * same calls. Outside Windows a name becomes a hashed file name in a private runtime folder: a
 * mutex is a lock held on a .lock file, a pipe a Unix stream socket. On Windows both live in a
 * Session shared across the process, with a queue and promises in place of the socket. Either way
 * a call is journaled and checked for an injected fault before it touches the name. A server
 * answers one request at a time on its own thread, and a caller retries until its deadline while
 * nobody serves the name.
 */
#include "platform/sim/sim_named_objects.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

namespace mirevo::sim {

namespace fs = std::filesystem;

#ifndef _WIN32

namespace {

// FNV-1a: a short, stable file name for any object name and scope.
std::string name_hash(std::string_view text) {
    std::uint64_t h = 1469598103934665603ull;
    // The unsigned type keeps bytes above 127 from being sign-extended into the upper bits of h.
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(16, '0');
    // Fills from the right, so the low four bits become the last digit and leading zeros stay:
    // 0x2f would give fourteen zeros, then 2f.
    for (int i = 15; i >= 0; --i, h >>= 4)
        out[static_cast<std::size_t>(i)] = kHex[h & 0xf];
    return out;
}

// Takes the error number as an argument so that a caller can save errno before a cleanup call such
// as close overwrites it.
Error os_error(std::string_view what, int err) {
    return make_error(std::string(what) + ": " +
                      std::error_code(err, std::system_category()).message());
}

// Requires a directory owned by the effective user with no permission bits for group or others:
// 0700 passes, 0750 fails because 0750 & 077 leaves 050. lstat does not follow a link in the
// path's last component, so such a link is refused as not a folder.
Status check_private_dir(const fs::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return os_error(dir.string(), errno);
    if (!S_ISDIR(st.st_mode)) return make_error(dir.string() + " is not a folder");
    if (st.st_uid != ::geteuid()) return make_error(dir.string() + " belongs to another user");
    if ((st.st_mode & 077) != 0) return make_error(dir.string() + " is open to other users");
    return {};
}

// Sole owner of one descriptor, with -1 for none. Copying is deleted because two owners would
// close the same number twice, and the second close could hit a descriptor opened in between.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Gives the descriptor up without closing it; from then on the receiver has to close it.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Must not be passed the descriptor already held: it would be closed and then kept.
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
    // The >= leaves room for the terminating zero that memcpy copies along. With Linux's 108-byte
    // sun_path, 107 characters fit and 108 are refused.
    if (text.size() >= sizeof addr.sun_path) return make_error("socket path too long: " + text);
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    return addr;
}

// Asks the kernel who is at the other end, so the peer cannot simply claim an identity. Both the
// server and the caller use it, and a failed query counts as a foreign peer.
bool peer_is_this_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::geteuid();
}

// Splits the time into seconds and microseconds: 2500 ms becomes 2 s and 500000 us. The limit
// applies to each send or recv separately, not to the whole exchange, and zero means no limit to
// the kernel.
void set_io_timeout(int fd, std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a peer that has
        // gone away into an error return instead of a SIGPIPE that would end the process.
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
        // The end of the stream is the only message boundary: the sender marks it by shutting down
        // or closing its side.
        if (n == 0) return true;
        out.append(buffer, static_cast<std::size_t>(n));
        // Checked after the append, so a message of exactly the limit passes, while out can
        // briefly exceed it by up to one buffer.
        if (out.size() > platform::kMaxPipeMessage) return false;
    }
}

// Clients are served one after another, so one that connects and stays silent would otherwise hold
// up the rest for good.
constexpr std::chrono::milliseconds kServerIoTimeout{2000};

// Runs the accept loop on its own thread. What that thread needs sits in Shared rather than in
// this object, because the thread can outlive the object when the handler itself destroys the
// server.
class SocketPipeServer final : public platform::PipeServer {
  public:
    SocketPipeServer(fs::path path, int listener, int wake_read, int wake_write,
                     platform::NamedObjects::RequestHandler handler)
        : shared_(std::make_shared<Shared>(std::move(path), listener, wake_read, wake_write,
                                           std::move(handler))) {
        // The lambda holds its own shared_ptr, so Shared lives until both this object and the
        // thread have let go.
        thread_ = std::thread([shared = shared_] { serve(*shared); });
    }

    ~SocketPipeServer() override {
        // A byte in the wake pipe is what ends serve, whose poll waits without a limit. It has to
        // be written before the join, or an idle thread would never finish.
        char byte = 1;
        (void)!::write(shared_->wake_write.get(), &byte, 1);
        // The last owner may be the request handler itself (it can hold the
        // last handle of what owns this server); the thread then ends on its
        // own after the handler returns, keeping its state alive.
        if (thread_.get_id() == std::this_thread::get_id()) {
            // A thread cannot join itself, and destroying a std::thread that is still joinable
            // terminates the process.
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
        // Runs when the last owner lets go. The body comes before the members' destructors, so the
        // socket file is removed while the listener is still open.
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
            // The wake pipe is looked at before the listener, so a stop wins over a client that is
            // already waiting.
            if (rc < 0 || fds[1].revents != 0) return;
            if ((fds[0].revents & POLLIN) == 0) continue;
            // Lives for one pass of the loop. Its close at the end of the pass is what tells the
            // caller that the answer is complete.
            FileDescriptor client(::accept4(shared.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (client.get() < 0) continue;
            // The pipe is only for processes of this user.
            if (!peer_is_this_user(client.get())) continue;
            set_io_timeout(client.get(), kServerIoTimeout);
            std::string request;
            // Returns true only once the caller has shut its sending side. A request that times
            // out or is too large is dropped without reaching the handler.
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
        // An unsuitable XDG_RUNTIME_DIR is reported as an error; the temp folder is used only when
        // the variable is unset or empty.
        if (auto ok = check_private_dir(dir); !ok) return make_error(ok.error());
        return dir;
    }
    fs::path dir = fs::temp_directory_path() / ("mirevo-" + std::to_string(::geteuid()));
    // An existing folder is fine, since an earlier process of this user may have made it. It could
    // also belong to someone else, which is why the check below runs in both cases.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return os_error(dir.string(), errno);
    if (auto ok = check_private_dir(dir); !ok) return make_error(ok.error());
    return dir;
}

Result<fs::path> SimNamedObjects::object_path(std::string_view name,
                                              std::string_view suffix) const {
    auto dir = user_runtime_dir();
    if (!dir) return make_error(dir.error());
    // The newline keeps scope and name apart: "a" with "bc" and "ab" with "c" would otherwise hash
    // the same text. The suffix lets a mutex and a pipe share a name. With .lock or .sock the file
    // name has 28 characters, whatever the object's name, which helps the socket path fit.
    return *dir / ("mirevo-" + name_hash(scope_ + '\n' + std::string(name)) + std::string(suffix));
}

Result<platform::NamedMutex> SimNamedObjects::create_named_mutex(std::string_view name) {
    journal_.record("named.create_mutex " + std::string(name));
    if (auto fault = faults_.check("named.create_mutex")) return *fault;
    auto path = object_path(name, ".lock");
    if (!path) return make_error(path.error());
    // O_CLOEXEC matters for the lock: a flock belongs to the open file, so a program started with
    // an inherited descriptor would keep the name held after this process let go.
    int fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return os_error(path->string(), errno);
    // The lock goes with the process: a crashed holder frees the name.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved because close may change errno.
        int err = errno;
        ::close(fd);
        // A name already held is a normal result, not an error: no handle, and the flag set. A
        // second open in the same process conflicts too, as each open has its own lock.
        if (err == EWOULDBLOCK) return platform::NamedMutex{nullptr, true};
        return os_error(path->string(), err);
    }
    // Closing the descriptor releases the lock. The file itself stays: if it were removed, one
    // process could hold the old file while another created and locked a new one under the same
    // name.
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
    // bind creates the socket file and fails if the path exists, hence the unlink before it.
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
        return os_error(path->string(), errno);
    }
    ::chmod(path->c_str(), 0600);
    if (::listen(listener.get(), 8) != 0) return os_error("listen", errno);
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) return os_error("pipe", errno);
    // release empties the local owner, so the listening socket passes to the server and is not
    // closed on return.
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
    // Looked at only after a failed connect, so even a zero timeout gets one attempt.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Each attempt takes a new socket, since POSIX leaves a socket's state unspecified after a
        // failed connect.
        FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.get() < 0) return os_error("socket", errno);
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
            if (!peer_is_this_user(fd.get())) {
                return make_error("the pipe is served by another user");
            }
            set_io_timeout(fd.get(), timeout);
            if (!write_all(fd.get(), request)) return os_error("write", errno);
            ::shutdown(fd.get(), SHUT_WR);
            // The shutdown above ends the request, without which the server would keep reading
            // until its timeout. The answer ends in turn when the server closes its side.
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

// On Windows the simulated desktop serves the tests alone, all of them in one
// process: its named objects are a model kept in that process, shared by
// every desktop on the same root the way a session shares the real ones.
namespace {

// One call of a pipe: the server's thread answers it.
struct PipeCall {
    std::string request;
    std::promise<std::string> answer;
};

// A queue between any number of callers and the one thread in serve. mutex_ guards calls_ and
// stopped_; once stopped_ is set it stays set.
class ModelPipe {
  public:
    explicit ModelPipe(platform::NamedObjects::RequestHandler handler)
        : handler_(std::move(handler)) {}

    // The answer to come; nothing once the server has stopped.
    std::optional<std::future<std::string>> post(std::string request) {
        std::lock_guard lock(mutex_);
        if (stopped_) return std::nullopt;
        auto& call = calls_.emplace_back(PipeCall{std::move(request), {}});
        wake_.notify_one();
        // The future is taken while the lock is still held; otherwise serve could move the call
        // out of the queue and leave the reference dangling.
        return call.answer.get_future();
    }

    // Clears the waiting calls only. One that serve has already taken out still runs to its end
    // and gets its answer.
    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        // The callers still waiting learn that no answer comes: their
        // promises are broken.
        calls_.clear();
        wake_.notify_one();
    }

    void serve() {
        for (;;) {
            PipeCall call;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopped_ || !calls_.empty(); });
                if (stopped_) return;
                call = std::move(calls_.front());
                calls_.pop_front();
            }
            // Runs without the lock, so callers can queue more requests meanwhile, and a handler
            // that destroys its own server can enter stop without deadlocking.
            call.answer.set_value(handler_(std::move(call.request)));
        }
    }

  private:
    platform::NamedObjects::RequestHandler handler_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<PipeCall> calls_;
    bool stopped_ = false;
};

// Every desktop's names in this process, keyed by root and name. Never
// destroyed: a detached thread may let go of a name while the process ends.
struct Session {
    std::mutex mutex;
    std::set<std::string> held_mutexes;
    std::map<std::string, std::shared_ptr<ModelPipe>> pipes;
};

Session& session() {
    static auto* shared = new Session;
    return *shared;
}

std::string scoped_name(const std::string& scope, std::string_view name) {
    return scope + '\n' + std::string(name);
}

// Ties a name in the session to a ModelPipe and the thread serving it. The thread shares ownership
// of the pipe, so the pipe can outlive this object.
class ModelPipeServer final : public platform::PipeServer {
  public:
    ModelPipeServer(std::string name, std::shared_ptr<ModelPipe> pipe)
        : name_(std::move(name)), pipe_(std::move(pipe)) {
        thread_ = std::thread([pipe = pipe_] { pipe->serve(); });
    }

    ~ModelPipeServer() override {
        {
            std::lock_guard lock(session().mutex);
            // The name goes first, so new callers no longer find a pipe about to stop. The session
            // lock is released before the join, since a handler still running may need it to
            // finish.
            session().pipes.erase(name_);
        }
        pipe_->stop();
        // The last owner may be the request handler itself; the thread then
        // ends on its own once the handler returns, keeping the pipe alive.
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }

  private:
    std::string name_;
    std::shared_ptr<ModelPipe> pipe_;
    std::thread thread_;
};

}  // namespace

Result<platform::NamedMutex> SimNamedObjects::create_named_mutex(std::string_view name) {
    journal_.record("named.create_mutex " + std::string(name));
    if (auto fault = faults_.check("named.create_mutex")) return *fault;
    auto scoped = scoped_name(scope_, name);
    std::lock_guard lock(session().mutex);
    // insert reports false if the name is present, so a second request is refused even on the
    // thread that already holds it.
    if (!session().held_mutexes.insert(scoped).second) return platform::NamedMutex{nullptr, true};
    // The deleter locks the session mutex itself, so the last copy of the handle must not be
    // dropped while that mutex is held.
    auto handle = std::shared_ptr<void>(new std::string(scoped), [](void* p) {
        auto* held = static_cast<std::string*>(p);
        {
            std::lock_guard lock(session().mutex);
            session().held_mutexes.erase(*held);
        }
        delete held;
    });
    return platform::NamedMutex{std::move(handle), false};
}

Result<std::unique_ptr<platform::PipeServer>> SimNamedObjects::create_pipe_server(
    std::string_view name, RequestHandler on_request) {
    journal_.record("named.create_pipe_server " + std::string(name));
    if (auto fault = faults_.check("named.create_pipe_server")) return *fault;
    auto scoped = scoped_name(scope_, name);
    auto pipe = std::make_shared<ModelPipe>(std::move(on_request));
    {
        // Whoever already serves the name keeps it.
        std::lock_guard lock(session().mutex);
        if (!session().pipes.emplace(scoped, pipe).second) {
            return make_error("the pipe " + std::string(name) + " is already served");
        }
    }
    // The pipe can be found by name before its thread starts; calls posted in that gap wait in the
    // queue.
    std::unique_ptr<platform::PipeServer> server =
        std::make_unique<ModelPipeServer>(std::move(scoped), std::move(pipe));
    return server;
}

Result<std::string> SimNamedObjects::call_named_pipe(std::string_view name,
                                                     std::string_view request,
                                                     std::chrono::milliseconds timeout) {
    journal_.record("named.call_pipe " + std::string(name));
    if (auto fault = faults_.check("named.call_pipe")) return *fault;
    if (request.size() > platform::kMaxPipeMessage) {
        return make_error("the request is larger than a pipe message may be");
    }
    auto scoped = scoped_name(scope_, name);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<std::future<std::string>> answer;
    for (;;) {
        std::shared_ptr<ModelPipe> pipe;
        {
            std::lock_guard lock(session().mutex);
            if (auto it = session().pipes.find(scoped); it != session().pipes.end()) {
                pipe = it->second;
            }
        }
        // Posted after the session lock is released. A server that stopped since the lookup
        // returns nothing, and the loop then goes on as if no pipe had been found.
        if (pipe) answer = pipe->post(std::string(request));
        if (answer) break;
        // The holder of the name may not be listening yet (it is still
        // starting): wait for it, like WaitNamedPipe.
        if (std::chrono::steady_clock::now() >= deadline) {
            return make_error("no pipe is served under " + std::string(name));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One deadline covers both finding the server and waiting for the answer: if 300 of 1000 ms
    // went on finding it, 700 remain. Giving up does not withdraw the call, so the handler may
    // still run.
    if (answer->wait_until(deadline) != std::future_status::ready) {
        return make_error("no answer from the pipe");
    }
    try {
        auto text = answer->get();
        if (text.size() > platform::kMaxPipeMessage) return make_error("no answer from the pipe");
        return text;
    } catch (const std::future_error&) {
        // The server stopped before it answered.
        return make_error("no answer from the pipe");
    }
}

#endif

}  // namespace mirevo::sim
