/*
 * Puts the simulated desktop together from its parts and tears it down again, and implements the
 * clock, threads, files, shell and process parts. All but the clock hold a reference to the
 * desktop and use its faults, journal and mutex-guarded state; the clock has a mutex of its own.
 * Where a call has a fault check, it comes before the real work, so a test can make the call fail.
 * The parts meet at shutdown: stopping the clock ends detached threads in their sleep, each lowers
 * a live count on its way out, and the destructor waits for that count before it destroys the
 * parts.
 */
#include "platform/sim/sim_platform.h"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "platform/thread_end.h"

namespace mirevo::sim {

namespace fs = std::filesystem;

// --- clock -------------------------------------------------------------------

std::chrono::system_clock::time_point SimClock::system_now() {
    std::lock_guard lock(mutex_);
    return manual_system_ ? *manual_system_ : std::chrono::system_clock::now();
}

std::chrono::steady_clock::time_point SimClock::steady_now() {
    // Real time even while the wall clock is frozen, so intervals measured with it don't follow
    // set_system_time.
    return std::chrono::steady_clock::now();
}

namespace {
// Set on the threads the sim started detached.
thread_local bool tl_detached_sim_thread = false;
}  // namespace

// The caller holds mutex_ through `lock`. The wait lets go of it while asleep and has it back on
// return, so the bookkeeping on both sides is guarded. `wait` is passed in because the two callers
// wake on different conditions.
template <class Wait>
void SimClock::sleep_locked(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds duration,
                            Wait wait) {
    if (recording_ && recorded_.size() < kRecordedSleeps) recorded_.push_back(duration);
    // A frozen clock jumps by the full duration before the wait: at 12:00:00 a sleep of 500 ms
    // makes system_now answer 12:00:00.500 at once, though the thread still waits in real time.
    // Waking early doesn't take the jump back.
    if (manual_system_) *manual_system_ += duration;
    auto began = std::chrono::steady_clock::now();
    wait(lock);
    // Sleepers add up: two threads asleep side by side for 100 ms each count as about 200 ms.
    asleep_ += std::chrono::steady_clock::now() - began;
}

// Once stopped, the wait returns at once. A detached thread then ends here and never returns to
// its caller; other threads just get an early return, so whoever owns them can still join them.
void SimClock::sleep_for(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    sleep_locked(lock, duration,
                 [&](auto& held) { wake_.wait_for(held, duration, [this] { return stopped_; }); });
    if (stopped_ && tl_detached_sim_thread) {
        // A detached worker that no stop reaches: its process is ending.
        // Unwinding runs the destructors of what it holds.
        lock.unlock();
#ifdef _WIN32
        // Windows' pthread_exit ends the thread without unwinding its stack:
        // the thread's own start function catches this instead.
        throw platform::ThreadEnd{};
#else
        pthread_exit(nullptr);
#endif
    }
}

bool SimClock::wait_for_stop(std::chrono::milliseconds duration, const platform::Stop& stop) {
    // Registered before the lock is taken and let go after it is released:
    // the stop's wake takes it.
    platform::Stop::Waker waker(stop, [this] {
        { std::lock_guard lock(mutex_); }
        // The empty locked block above closes a gap: a waiter that has checked the stop but is not
        // yet waiting still holds the mutex, so the notify can't fall in between and be lost.
        wake_.notify_all();
    });
    std::unique_lock lock(mutex_);
    sleep_locked(lock, duration, [&](auto& held) {
        wake_.wait_for(held, duration, [&] { return stopped_ || stop.requested(); });
    });
    // A loop whose desktop goes away ends as if asked to: it returns, and
    // what it holds goes on the way out.
    return stopped_ || stop.requested();
}

std::chrono::nanoseconds SimClock::time_asleep() {
    std::lock_guard lock(mutex_);
    return asleep_;
}

void SimClock::record_sleeps() {
    std::lock_guard lock(mutex_);
    // A second call starts over with an empty list; nothing turns recording off again.
    recording_ = true;
    recorded_.clear();
}

std::vector<std::chrono::milliseconds> SimClock::recorded_sleeps() {
    std::lock_guard lock(mutex_);
    return recorded_;
}

// One way: nothing sets stopped_ back, so later sleeps return at once too. The flag changes under
// the lock so that a sleeper can't miss it between its check and its wait.
void SimClock::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    wake_.notify_all();
}

void SimClock::set_system_time(std::chrono::system_clock::time_point t) {
    std::lock_guard lock(mutex_);
    manual_system_ = t;
}

// --- threads -----------------------------------------------------------------

namespace {

struct ThreadStart {
    std::function<void()> body;
};

// Takes ownership first, so the body and what it captured are freed whether it returns or is
// unwound.
void* thread_trampoline(void* arg) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
#ifdef _WIN32
    // Catches what sleep_for throws on this platform; leaving the start function uncaught, it
    // would end the whole program.
    try {
        start->body();
    } catch (const platform::ThreadEnd&) {
    }
#else
    start->body();
#endif
    return nullptr;
}

// The returned handle is joinable: the caller must join or detach it, or the thread's resources
// stay held. On an error no thread has started and the body is destroyed without having run.
Result<pthread_t> start_pthread(const platform::ThreadOptions& options,
                                std::function<void()> body) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (options.stack_size != 0) {
        // The pthread calls return their error code instead of setting errno, so the text is made
        // from rc.
        if (int rc = pthread_attr_setstacksize(&attr, options.stack_size); rc != 0) {
            pthread_attr_destroy(&attr);
            return make_error(std::strerror(rc));
        }
    }
    auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(body)});
    pthread_t handle{};
    int rc = pthread_create(&handle, &attr, thread_trampoline, start.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) return make_error(std::strerror(rc));
    // The new thread may already have finished and freed the object, so this drops the pointer
    // without looking inside.
    start.release();  // the trampoline owns it now
    // The handle is good even if the thread has finished, as it is not yet joined or detached.
    // "background-worker-1" is cut to "background-work"; a failure to set the name is ignored.
    if (!options.name.empty()) {
        // Linux thread names are limited to 15 bytes.
        pthread_setname_np(handle, options.name.substr(0, 15).c_str());
    }
    return handle;
}

// Gives its handle up once, by join or by detach. Destroyed without a join, it doesn't wait: the
// thread runs on and frees its resources when it ends.
class PosixJoinable final : public platform::JoinableThread {
  public:
    explicit PosixJoinable(pthread_t handle) : handle_(handle) {}
    ~PosixJoinable() override {
        if (!joined_) pthread_detach(handle_);
    }
    void join() override {
        // A second join does nothing, because joining the same pthread twice is undefined.
        if (!joined_) pthread_join(handle_, nullptr);
        joined_ = true;
    }

  private:
    pthread_t handle_;
    bool joined_ = false;
};

std::string stack_text(std::size_t bytes) {
    return bytes == 0 ? std::string("default") : std::to_string(bytes);
}

}  // namespace

// Starts real threads. Calls are journaled before the fault check, so a refused start shows up in
// the journal too.
class SimThreads final : public platform::Threads {
  public:
    explicit SimThreads(SimPlatform& sim) : sim_(sim) {}

    Result<std::unique_ptr<platform::JoinableThread>> create_thread(
        const platform::ThreadOptions& options, std::function<void()> body) override {
        sim_.journal_.record("threads.create_thread " + options.name +
                             " stack=" + stack_text(options.stack_size));
        if (auto fault = sim_.faults_.check("threads.create_thread")) return *fault;
        auto handle = start_pthread(options, std::move(body));
        if (!handle) return make_error(handle.error());
        return std::unique_ptr<platform::JoinableThread>(new PosixJoinable(*handle));
    }

    Status spawn_detached(const platform::ThreadOptions& options,
                          std::function<void()> body) override {
        sim_.journal_.record("threads.spawn_detached " + options.name +
                             " stack=" + stack_text(options.stack_size));
        if (auto fault = sim_.faults_.check("threads.spawn_detached")) return *fault;
        {
            // Counted before the thread exists. Counting inside the thread would let the
            // destructor see 0 and move on while the thread is still starting.
            std::lock_guard lock(sim_.mutex_);
            ++sim_.detached_live_;
        }
        SimPlatform* sim = &sim_;
        auto counted = [sim, body = std::move(body)] {
            // Counted down also when the thread is ended inside a sleep.
            struct Done {
                SimPlatform* sim;
                ~Done() {
                    std::lock_guard lock(sim->mutex_);
                    --sim->detached_live_;
                    // Notified with the lock held, so the destructor can't see 0 and destroy the
                    // condition variable while this call still uses it.
                    sim->detached_done_.notify_all();
                }
            } done{sim};
            // Thread-local, so it marks this thread alone; sleep_for reads it to know which
            // threads to end after a stop.
            tl_detached_sim_thread = true;
            body();
        };
        auto handle = start_pthread(options, std::move(counted));
        if (!handle) {
            std::lock_guard lock(sim_.mutex_);
            // The body never ran, so no Done was made and the count is taken back by hand.
            --sim_.detached_live_;
            return make_error(handle.error());
        }
        // Comes after start_pthread has set the name: once detached, a thread that ends leaves its
        // handle invalid.
        pthread_detach(*handle);
        return {};
    }

  private:
    SimPlatform& sim_;
};

// --- files -------------------------------------------------------------------

namespace {

Error errno_error(int err) {
    return make_error(std::error_code(err, std::system_category()).message());
}

// The sim also runs on Windows (its tests run under Wine), where paths are
// UTF-16 and only _wfopen takes them whole.
std::FILE* open_file(const fs::path& path, const char* mode) {
#ifdef _WIN32
    std::wstring wide_mode(mode, mode + std::strlen(mode));
    return ::_wfopen(path.c_str(), wide_mode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

}  // namespace

class SimFiles final : public platform::FileSystem {
  public:
    explicit SimFiles(SimPlatform& sim) : sim_(sim) {}

    Result<std::optional<std::string>> read_file(const fs::path& path) override {
        if (auto fault = sim_.faults_.check("files.read_file")) return *fault;
        std::error_code ec;
        auto status = fs::status(path, ec);
        // A missing file is a success without a value, which callers can tell from an empty file
        // (an empty string) and from a failed read.
        if (status.type() == fs::file_type::not_found) return std::optional<std::string>{};
        // On Linux fopen can open a folder for reading and the failure shows only at the first
        // read, so folders are refused up front.
        if (status.type() == fs::file_type::directory) {
            return make_error("Access is denied. (os error 5)");
        }
        std::FILE* file = open_file(path, "rb");
        if (!file) return errno_error(errno);
        std::string bytes;
        char buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            bytes.append(buffer, n);
        // fread returns 0 both at the end and on an error; ferror tells them apart and must be
        // asked before fclose.
        bool failed = std::ferror(file) != 0;
        std::fclose(file);
        if (failed) return make_error("read failed");
        return std::optional<std::string>(std::move(bytes));
    }

    Status write_file(const fs::path& path, std::string_view bytes) override {
        if (auto fault = sim_.faults_.check("files.write_file")) return *fault;
        // A crash part-way through a write: half the bytes reach the disk.
        auto partial = sim_.faults_.check("files.write_file.partial");
        std::FILE* file = open_file(path, "wb");
        if (!file) return errno_error(errno);
        // With the fault set, 9 bytes become 4. Opening with "wb" has already emptied the file, so
        // its former content is gone either way.
        std::size_t count = partial ? bytes.size() / 2 : bytes.size();
        std::size_t written = std::fwrite(bytes.data(), 1, count, file);
        // The flush pushes buffered bytes out to the system, so a full disk can be noticed here.
        bool failed = written != count || std::fflush(file) != 0;
        std::fclose(file);
        if (partial) return *partial;
        if (failed) return make_error("write failed");
        return {};
    }

    Status append_file(const fs::path& path, std::string_view bytes) override {
        if (auto fault = sim_.faults_.check("files.append_file")) return *fault;
        std::FILE* file = open_file(path, "ab");
        if (!file) return errno_error(errno);
        std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file);
        bool failed = written != bytes.size() || std::fflush(file) != 0;
        std::fclose(file);
        if (failed) return make_error("write failed");
        return {};
    }

    Status create_directories(const fs::path& path) override {
        if (auto fault = sim_.faults_.check("files.create_directories")) return *fault;
        std::error_code ec;
        fs::create_directories(path, ec);
        if (ec) return make_error(ec.message());
        return {};
    }

    Status rename(const fs::path& from, const fs::path& to) override {
        if (auto fault = sim_.faults_.check("files.rename")) return *fault;
        std::error_code ec;
        fs::rename(from, to, ec);
        if (ec) return make_error(ec.message());
        return {};
    }

    Status remove(const fs::path& path) override {
        if (auto fault = sim_.faults_.check("files.remove")) return *fault;
        std::error_code ec;
        // DeleteFileW removes files only.
        if (fs::is_directory(fs::symlink_status(path, ec))) {
            return make_error("Access is denied. (os error 5)");
        }
        // A link to a folder gets this far, since symlink_status doesn't follow it, and only the
        // link is removed. A path that isn't there sets no error and counts as success.
        fs::remove(path, ec);
        if (ec) return make_error(ec.message());
        return {};
    }

    bool exists(const fs::path& path) override {
        std::error_code ec;
        return fs::exists(path, ec);
    }

    Result<std::vector<fs::path>> list_directory(const fs::path& dir) override {
        if (auto fault = sim_.faults_.check("files.list_directory")) return *fault;
        std::vector<fs::path> names;
        std::error_code ec;
        // One level deep, in whatever order the system gives. An error part-way ends the loop, and
        // the names found so far are not returned.
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename());
        if (ec) return make_error(ec.message());
        return names;
    }

  private:
    SimPlatform& sim_;
};

// --- shell -------------------------------------------------------------------

class SimShell final : public platform::Shell {
  public:
    explicit SimShell(SimPlatform& sim) : sim_(sim) {}

    Status set_current_process_explicit_app_user_model_id(std::string_view id) override {
        sim_.journal_.record("shell.set_app_user_model_id " + std::string(id));
        // After a fault the journal holds the attempt while the stored id is unchanged.
        if (auto fault = sim_.faults_.check("shell.set_app_user_model_id")) return *fault;
        std::lock_guard lock(sim_.mutex_);
        sim_.aumid_ = std::string(id);
        return {};
    }

    Result<fs::path> known_folder_roaming_app_data() override {
        if (auto fault = sim_.faults_.check("shell.known_folder")) return *fault;
        return sim_.roaming_app_data();
    }

    Status shell_execute_open(std::string_view target) override {
        sim_.journal_.record("shell.open " + std::string(target));
        if (auto fault = sim_.faults_.check("shell.open")) return *fault;
        std::lock_guard lock(sim_.mutex_);
        sim_.shell_opened_.emplace_back(target);
        return {};
    }

  private:
    SimPlatform& sim_;
};

// --- process -----------------------------------------------------------------

class SimProcessEnv final : public platform::ProcessEnv {
  public:
    explicit SimProcessEnv(SimPlatform& sim) : sim_(sim) {}

    std::vector<std::string> command_line() override {
        std::lock_guard lock(sim_.mutex_);
        return sim_.options_.command_line;
    }
    fs::path current_exe() override { return sim_.options_.exe_path; }
    fs::path current_directory() override {
        std::error_code ec;
        return fs::current_path(ec);
    }
    void write_stderr(std::string_view text) override {
        {
            std::lock_guard lock(sim_.mutex_);
            sim_.stderr_.append(text);
        }
        // Written after the lock is released, so a slow terminal doesn't hold up other users of
        // the desktop's state.
        std::fwrite(text.data(), 1, text.size(), stderr);
    }
    // Recorded without showing a window, so nothing waits for someone to dismiss it.
    void show_error_message(std::string_view title, std::string_view text) override {
        sim_.journal().record("process.message_box " + std::string(title) + ": " +
                              std::string(text));
    }

  private:
    SimPlatform& sim_;
};

// --- the desktop -------------------------------------------------------------

namespace {

// One desktop per root: the same folder named two ways is the same desktop.
std::string desktop_scope(const fs::path& root) {
    std::error_code ec;
    // Resolves links in the part that exists and tidies the rest, so the root need not exist yet.
    // With no links involved, "/tmp/sim/../sim" and "/tmp/sim" both give "/tmp/sim".
    auto canonical = fs::weakly_canonical(root, ec);
    return ec ? root.lexically_normal().string() : canonical.string();
}

}  // namespace

SimPlatform::SimPlatform(SimOptions options) : options_(std::move(options)) {
    // The parts use this desktop's state, which is there from here on.
    auto windows_files = std::make_unique<SimWindowsFiles>(faults_);
    // The process part needs this object by reference, yet its owner is moved into the list below.
    // Moving a unique_ptr leaves the object where it is, so the reference stays good.
    SimWindowsFiles& windows_files_part = *windows_files;
    take_parts({
        .clock = std::make_unique<SimClock>(),
        .threads = std::make_unique<SimThreads>(*this),
        .files = std::make_unique<SimFiles>(*this),
        .shell = std::make_unique<SimShell>(*this),
        .process = std::make_unique<SimProcessEnv>(*this),
        .registry = std::make_unique<SimRegistry>(faults_, journal_),
        .clipboard = std::make_unique<SimClipboard>(faults_, journal_),
        .desktop = std::make_unique<SimDesktop>(faults_, journal_),
        .taskbar = std::make_unique<SimTaskbar>(faults_, journal_),
        .keyboard = std::make_unique<SimKeyboard>(faults_, journal_),
        .tray = std::make_unique<SimTray>(faults_, journal_),
        .named_objects =
            std::make_unique<SimNamedObjects>(desktop_scope(options_.root), faults_, journal_),
        .windows_files = std::move(windows_files),
        .processes = std::make_unique<SimProcesses>(faults_, journal_, windows_files_part),
        .environment = std::make_unique<SimEnvironment>(),
    });
    for (const auto& [name, value] : options_.environment)
        sim_environment().set(name, value);
    focused_app_ = std::make_unique<SimFocusedApp>(sim_clipboard());
    // The callback holds a plain pointer, so it must not be called once the destructor has reset
    // focused_app_.
    sim_keyboard().set_focused_window(
        [app = focused_app_.get()](const ReceivedKey& key) { app->receive(key); });
}

SimPlatform::~SimPlatform() {
    // End the detached workers first: sleepers end in their sleep, message
    // loops get WM_QUIT.
    sim_clock().stop();
    sim_keyboard().quit_message_loops();
    {
        std::unique_lock lock(mutex_);
        // Waits ten seconds at most, then goes on. A worker that neither sleeps nor runs a message
        // loop has to finish by itself within that time.
        detached_done_.wait_for(lock, std::chrono::seconds(10),
                                [this] { return detached_live_ == 0; });
    }
    // Then the parts, before the state they use (the focused program uses the
    // clipboard; the parts use the faults, the journal and this desktop).
    focused_app_.reset();
    // Called here because this class's members, such as faults_ and journal_, are destroyed before
    // its base class is.
    end_parts();
}

fs::path SimPlatform::roaming_app_data() const {
    return options_.root / "AppData" / "Roaming";
}

std::string SimPlatform::stderr_text() const {
    std::lock_guard lock(mutex_);
    return stderr_;
}

std::string SimPlatform::explicit_app_user_model_id() const {
    std::lock_guard lock(mutex_);
    return aumid_;
}

std::vector<std::string> SimPlatform::shell_opened() const {
    std::lock_guard lock(mutex_);
    return shell_opened_;
}

void SimPlatform::set_command_line(std::vector<std::string> args) {
    std::lock_guard lock(mutex_);
    options_.command_line = std::move(args);
}

}  // namespace mirevo::sim
