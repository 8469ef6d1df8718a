// Starting the browser on POSIX systems: fork and exec with the DevTools
// pipe on descriptors 3 and 4.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <cstdlib>
#include <thread>

#include "host/browser_launch.h"

namespace mirevo::host::browser_launch {

namespace {

// Owns one child process. `pid_` is positive only while the child has not been collected with
// waitpid. After that it is -1, because the system may give the number to another process and a
// signal would then hit a stranger.
class PosixProcess : public Process {
  public:
    explicit PosixProcess(pid_t pid) : pid_(pid), id_(static_cast<std::uint32_t>(pid)) {}
    // SIGKILL cannot be caught, so the blocking waitpid ends soon; without it the dead child would
    // stay behind as a zombie.
    ~PosixProcess() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Polls about every 20 ms and looks at the child before the clock, so a limit of zero still
    // checks once. With 50 ms the checks fall near 0, 20, 40 and 60, and the last one gives up.
    bool wait_for(std::chrono::milliseconds limit) override {
        if (pid_ <= 0) return true;
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            // 0 means still running; the pid or an error both count as ended.
            if (waitpid(pid_, &status, WNOHANG) != 0) {
                pid_ = -1;
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Only signals; `wait_for` or the destructor collects the child.
    void kill() override {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
    }

    std::uint32_t id() const override { return id_; }

  private:
    pid_t pid_;
    // Kept apart from `pid_` so that `id` still answers after the child was collected.
    std::uint32_t id_;
};

// The executable as execv needs it: a name without a slash is looked up in PATH.
std::string resolve_program(const std::string& executable) {
    if (executable.find('/') != std::string::npos) return executable;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // With "/usr/bin:/bin" the parts start at 0 and 9; then `start` becomes 14, past the size of
    // 13, and the loop ends.
    while (start <= dirs.size()) {
        auto end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        auto candidate = dirs.substr(start, end - start) + "/" + executable;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

}  // namespace

Result<Launched> launch(boost::asio::io_context& ioc, const BrowserOptions& options,
                        const HostIdentity& identity, const std::vector<std::string>& args) {
    // Resolved before the fork: the child may only make async-signal-safe calls.
    auto program = resolve_program(options.executable);
    // A name with a slash comes back unchecked, hence the second access.
    if (program.empty() || access(program.c_str(), X_OK) != 0) {
        return make_error("no browser found: " + options.executable +
                          " (install Debian's chromium, or name another with " +
                          identity.browser_variable + ")");
    }
    // fd 3: what the browser reads (our commands); fd 4: what it writes back.
    int commands[2], replies[2];
    if (pipe2(commands, O_CLOEXEC) != 0) return make_error("cannot open a pipe to the browser");
    if (pipe2(replies, O_CLOEXEC) != 0) {
        close(commands[0]);
        close(commands[1]);
        return make_error("cannot open a pipe to the browser");
    }
    // `argv` points into this copy, which must stay alive and unchanged until execv.
    std::vector<std::string> arguments = args;
    std::vector<char*> argv;
    for (auto& arg : arguments)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    // Built before the fork, since allocating memory is not async-signal-safe.
    auto log_path = options.log_file.empty() ? std::string("/dev/null") : options.log_file.string();
    pid_t pid = fork();
    if (pid < 0) {
        for (int fd : {commands[0], commands[1], replies[0], replies[1]})
            close(fd);
        return make_error("cannot start the browser");
    }
    if (pid == 0) {
        // In the child only async-signal-safe calls until exec.
        int in = fcntl(commands[0], F_DUPFD, 10);
        int out = fcntl(replies[1], F_DUPFD, 10);
        if (in < 0 || out < 0 || dup2(in, 3) < 0 || dup2(out, 4) < 0) _exit(127);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) dup2(devnull, 0);
        int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        execv(program.c_str(), argv.data());
        // The parent has already gone on, so a failed exec shows there only as a child that ended.
        _exit(127);
    }
    close(commands[0]);
    // While the parent held this writing end, reading the replies would never reach an end of
    // file.
    close(replies[1]);
    using Stream = boost::asio::posix::stream_descriptor;
    Launched launched;
    launched.pipe =
        std::make_unique<StreamPipe<Stream>>(Stream(ioc, commands[1]), Stream(ioc, replies[0]));
    launched.process = std::make_unique<PosixProcess>(pid);
    return launched;
}

}  // namespace mirevo::host::browser_launch
